// timeline_shot.mjs - takes the picture of the preview's timeline that the
// README shows: the bundled example as a 48-frame shot, its light and
// opacity keyed, the playhead stopped between the keys, the page without its
// footer (whose command row names a temporary folder).
//
// node timeline_shot.mjs --tool BIN --module SO --chromium BIN --layer PNG --output PNG

import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { startPreview, stopPreview } from './preview_process.mjs';

const { values: args } = parseArgs({
  options: {
    tool: { type: 'string' },
    module: { type: 'string' },
    chromium: { type: 'string' },
    layer: { type: 'string' },
    output: { type: 'string' },
  },
});
for (const name of ['tool', 'module', 'chromium', 'layer', 'output']) {
  if (!args[name]) {
    console.error(`timeline_shot.mjs: --${name} is needed`);
    process.exit(2);
  }
}

const work = mkdtempSync(join(tmpdir(), 'preview-timeline-shot-'));
copyFileSync(args.layer, join(work, 'layer.png'));
const { server, url } = await startPreview(args.tool, join(work, 'layer.png'), args.module, [
  '--frames', '1-48', '--light-source', '1:100,-120 48:900,-120', '--opacity', '1:30 30:80',
  '--projection-distance', '40', '--softness', '15', '--render', 'glass-edge', '--resize-layer',
]);
const browser = await chromium.launch({ executablePath: args.chromium, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 640 } });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  const fullRender = () => page.waitForFunction(() => {
    const img = document.querySelector('#render');
    return img.dataset.downsample === '1' && img.dataset.seq === document.body.dataset.requestedSeq;
  }, null, { timeout: 30000 });
  await fullRender();
  // The playhead to frame 20, the Opacity key at 30 chosen.
  await page.locator('#lanes .key[data-control="Opacity"][data-frame="30"]').click();
  await page.locator('#track').focus();
  for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowLeft');
  await fullRender();
  await page.waitForTimeout(300);
  const footer = await page.locator('footer').boundingBox();
  await page.screenshot({ path: args.output, clip: { x: 0, y: 0, width: 1100, height: footer.y } });
  console.log(`wrote ${args.output}`);
} finally {
  await browser.close();
  await stopPreview(server);
  rmSync(work, { recursive: true, force: true });
}
