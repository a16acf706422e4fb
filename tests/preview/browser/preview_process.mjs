// preview_process.mjs - starts `penumbrascope preview` on a free port and
// stops it with SIGTERM, as a user's Ctrl+C would.

import { spawn } from 'node:child_process';

// Resolves to {server, url} once the command prints its address; `options`
// are further words for the command (effect options).
export function startPreview(tool, input, module, options = []) {
  const server = spawn(tool, ['preview', input, '--module', module, ...options], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`no address printed: ${text}`)), 30000);
    server.on('exit', (code) => reject(new Error(`preview exited with ${code}: ${text}`)));
    server.stdout.on('data', (data) => {
      text += data;
      const match = text.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (match) {
        clearTimeout(timer);
        resolve({ server, url: match[0] });
      }
    });
  });
}

// Resolves to the command's exit code.
export function stopPreview(server) {
  server.removeAllListeners('exit');
  if (server.exitCode !== null) return Promise.resolve(server.exitCode);
  const exited = new Promise((resolve) => server.on('exit', (code) => resolve(code)));
  server.kill('SIGTERM');
  return exited;
}
