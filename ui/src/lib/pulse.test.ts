import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import CalculatingDots from './components/CalculatingDots.svelte';
import Spinner from './components/Spinner.svelte';
import { cubicBezier, pulseOpacity, spinAngle } from './pulse';

describe('pulseOpacity', () => {
  it.each([
    [0, 1],
    [1000, 0.5], // the middle of the 2 s cycle
    [2000, 1],
    [3000, 0.5], // cycles for ever
    [500, 0.75], // the easing is symmetric: halfway in time is halfway in opacity
    [1500, 0.75],
  ])('at %d ms it is %d', (ms, opacity) => {
    expect(pulseOpacity(ms)).toBeCloseTo(opacity, 3);
  });

  it('eases: slow at both ends of each half, as cubic-bezier(0.4, 0, 0.6, 1)', () => {
    // A quarter of the way into the first half the opacity has moved less than a quarter.
    expect(1 - pulseOpacity(250)).toBeLessThan(0.5 * 0.25);
    // Points of the curve itself, from its parametric form at s = 1/4 and s = 3/4.
    expect(cubicBezier(0.4, 0, 0.6, 1, 0.26875)).toBeCloseTo(0.15625, 4);
    expect(cubicBezier(0.4, 0, 0.6, 1, 0.73125)).toBeCloseTo(0.84375, 4);
    for (let ms = 0; ms < 1000; ms += 50) expect(pulseOpacity(ms + 50)).toBeLessThanOrEqual(pulseOpacity(ms));
  });
});

describe('spinAngle', () => {
  it.each([
    [0, 0],
    [124, 0],
    [125, 45],
    [999, 315],
    [1000, 0], // one turn a second
    [2260, 90],
  ])('at %d ms it is %d degrees', (ms, angle) => {
    expect(spinAngle(ms)).toBe(angle);
  });
});

describe('calculating dots without a GPU', () => {
  afterEach(() => {
    delete document.documentElement.dataset.rendering;
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('pulse from one timer, the dots lagging 150 and 300 ms, and the timer ends with the last dots', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    document.documentElement.dataset.rendering = 'software';
    const a = mount(CalculatingDots, { target: document.body });
    const b = mount(CalculatingDots, { target: document.body });
    flushSync();
    const spans = () => [...document.querySelectorAll<HTMLElement>('.dots span')];
    expect(spans()).toHaveLength(6);

    vi.advanceTimersByTime(1000);
    const [first, second, third] = spans().map((s) => Number(s.style.opacity));
    expect(first).toBeCloseTo(pulseOpacity(1000), 2);
    expect(second).toBeCloseTo(pulseOpacity(850), 2);
    expect(third).toBeCloseTo(pulseOpacity(700), 2);
    expect(spans().slice(3).map((s) => s.style.opacity)).toEqual(spans().slice(0, 3).map((s) => s.style.opacity));

    unmount(a);
    expect(vi.getTimerCount()).toBe(1); // still held by the other dots
    unmount(b);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('leave the pulse to CSS with a GPU', () => {
    vi.useFakeTimers();
    const a = mount(CalculatingDots, { target: document.body });
    flushSync();
    vi.advanceTimersByTime(1000);
    expect(vi.getTimerCount()).toBe(0);
    expect([...document.querySelectorAll<HTMLElement>('.dots span')].every((s) => s.style.opacity === '')).toBe(true);
    unmount(a);
  });

  it('and spinners are drawn by the same one timer, a spinner in eighth turns', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    document.documentElement.dataset.rendering = 'software';
    const spinner = mount(Spinner, { target: document.body, props: { size: 20, ring: 2, light: 'gray', strong: 'blue' } });
    const dots = mount(CalculatingDots, { target: document.body });
    flushSync();
    const arc = document.querySelector<HTMLElement>('.arc')!;
    expect(vi.getTimerCount()).toBe(1);
    expect(arc.style.transform).toBe('rotate(0deg)');
    const seen = new Set<string>();
    for (let i = 0; i < 8; i++) {
      vi.advanceTimersByTime(125);
      seen.add(arc.style.transform);
    }
    expect(seen.size).toBe(8);
    vi.advanceTimersByTime(250);
    expect(arc.style.transform).toBe('rotate(90deg)');

    unmount(spinner);
    expect(vi.getTimerCount()).toBe(1);
    unmount(dots);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('with a GPU a spinner turns by its CSS animation, with no timer', () => {
    vi.useFakeTimers();
    const spinner = mount(Spinner, { target: document.body, props: { size: 20, ring: 2, light: 'gray', strong: 'blue' } });
    flushSync();
    vi.advanceTimersByTime(1000);
    expect(vi.getTimerCount()).toBe(0);
    expect(document.querySelector<HTMLElement>('.arc')!.style.transform).toBe('');
    unmount(spinner);
  });
});
