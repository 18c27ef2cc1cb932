const handler = window.webkit?.messageHandlers?.sweepwell;
if (handler) {
  const reply = JSON.parse(await handler.postMessage({ cmd: 'plugin:app|version', args: {} }));
  if ('ok' in reply) document.getElementById('version').textContent = `Version ${reply.ok}`;
}
