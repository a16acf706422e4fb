// page_checks.mjs - what the preview's browser tests share: named checks
// that count passes and failures, waiting for the newest request's full
// render, and the server's unexpected error answers.

import { spawnSync } from 'node:child_process';

export class Checks {
  constructor() {
    this.passed = 0;
    this.failed = 0;
  }

  async check(name, run) {
    try {
      await run();
      this.passed++;
      console.log(`ok ${name}`);
    } catch (error) {
      this.failed++;
      console.error(`FAIL ${name}`);
      console.error(error);
    }
  }
}

// Runs `action` and waits until the image on show answers the page's newest
// request, at full resolution.
export async function afterFullRender(page, action, timeout = 30000) {
  await action();
  await page.waitForFunction(
    () => {
      const img = document.querySelector('#render');
      return img.dataset.downsample === '1' && img.dataset.seq === document.body.dataset.requestedSeq;
    },
    null,
    { timeout },
  );
}

// Answers that went wrong, but for renders superseded by newer ones (409).
export function watchAnswers(page) {
  const bad = [];
  page.on('response', (response) => {
    if (response.status() >= 400 && response.status() !== 409)
      bad.push(`${response.status()} ${new URL(response.url()).pathname}`);
  });
  return bad;
}

// Runs a command the page shows ("penumbrascope ..."), with `tool` for the
// program, in `cwd`; throws with the tool's output when it fails.
export function runShownCommand(command, tool, cwd) {
  const program = 'penumbrascope ';
  if (!command.startsWith(program)) throw new Error(`not a penumbrascope command: ${command}`);
  const result = spawnSync('/bin/sh', ['-c', `"$0" --quiet ${command.slice(program.length)}`, tool], {
    cwd,
    encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`${command} exited with ${result.status}: ${result.stderr}`);
}
