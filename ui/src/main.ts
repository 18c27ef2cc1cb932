import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';

window.addEventListener('error', (e) => console.error(e.error ?? e.message));
window.addEventListener('unhandledrejection', (e) => console.error(e.reason));

const app = mount(App, { target: document.getElementById('app')! });

export default app;
