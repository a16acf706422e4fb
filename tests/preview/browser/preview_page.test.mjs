// preview_page.test.mjs - the preview page in headless Chromium: drags the
// light and checks that the shadow follows, that proxy frames give way to a
// full render, that images arrive in order, and that "Color Influence" is
// enabled by "Glass Edge". Leaves a screenshot in the artefact folder.
//
// node preview_page.test.mjs --tool BIN --module SO --chromium BIN --artefacts DIR

import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { rectanglePng } from './layer_png.mjs';
import { startPreview, stopPreview } from './preview_process.mjs';

const { values: args } = parseArgs({
  options: {
    tool: { type: 'string' },
    module: { type: 'string' },
    chromium: { type: 'string' },
    artefacts: { type: 'string' },
  },
});

// The layer: transparent, with an opaque orange rectangle in the middle.
const W = 1200, H = 900;
const SQUARE = { left: 450, top: 340, right: 750, bottom: 560 };
const CENTRE = { x: (SQUARE.left + SQUARE.right) / 2, y: (SQUARE.top + SQUARE.bottom) / 2 };

// Centroid, in layer pixels, of the shadow's visible pixels (dark and not
// transparent) in the image on show, with what the page says about it.
function shadowOnShow(page) {
  return page.evaluate(() => {
    const img = document.querySelector('#render');
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    const n = Number(img.dataset.downsample);
    const ox = Number(img.dataset.originX), oy = Number(img.dataset.originY);
    let sx = 0, sy = 0, count = 0, hash = 0;
    for (let y = 0; y < canvas.height; y++)
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4;
        hash = (hash * 31 + data[i] + data[i + 3] * 7) | 0;
        if (data[i + 3] > 16 && data[i] < 60 && data[i + 1] < 60 && data[i + 2] < 60) {
          sx += (x + 0.5 - ox) * n;
          sy += (y + 0.5 - oy) * n;
          count++;
        }
      }
    return { x: sx / count, y: sy / count, count, hash, seq: Number(img.dataset.seq), downsample: n };
  });
}

// Runs `action` and waits until the image on show answers the page's newest
// request, at full resolution.
async function afterFullRender(page, action) {
  await action();
  await page.waitForFunction(
    () => {
      const img = document.querySelector('#render');
      return img.dataset.downsample === '1' && img.dataset.seq === document.body.dataset.requestedSeq;
    },
    null,
    { timeout: 30000 },
  );
}

async function dragLight(page, to) {
  const handle = await page.locator('#light-handle').boundingBox();
  const layer = await page.locator('#layer-box').boundingBox();
  const target = { x: layer.x + (to.x / W) * layer.width, y: layer.y + (to.y / H) * layer.height };
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(target.x, target.y, { steps: 30 });
  // Hold the button until a proxy frame has been shown, however slow the
  // build (sanitizer builds render many times slower).
  await page.waitForFunction(() => !window.shown || window.shown.some((s) => s.downsample > 1), null, {
    timeout: 30000,
  });
  // The full-resolution render that ends the gesture.
  await afterFullRender(page, () => page.mouse.up());
}

const work = mkdtempSync(join(tmpdir(), 'preview-page-'));
const input = join(work, 'layer.png');
writeFileSync(input, rectanglePng(W, H, SQUARE, [255, 140, 0, 255]));
const { server, url } = await startPreview(args.tool, input, args.module);
const browser = await chromium.launch({ executablePath: args.chromium, args: ['--no-sandbox'] });
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  // Answers that went wrong, but for renders superseded by newer ones (409).
  const badAnswers = [];
  page.on('response', (response) => {
    if (response.status() >= 400 && response.status() !== 409)
      badAnswers.push(`${response.status()} ${new URL(response.url()).pathname}`);
  });
  await page.goto(url);
  await afterFullRender(page, () => page.waitForSelector('#render'));
  // Every image shown from here on, in order.
  await page.evaluate(() => {
    window.shown = [];
    const stage = document.querySelector('#stage');
    new MutationObserver(() => {
      const img = document.querySelector('#render');
      window.shown.push({ seq: Number(img.dataset.seq), downsample: Number(img.dataset.downsample) });
    }).observe(stage, { attributes: true, attributeFilter: ['data-shown-seq'] });
  });

  // The light starts at 25% of the layer, above and left of the rectangle,
  // so the shadow shows below and right of it.
  const before = await shadowOnShow(page);
  assert.ok(before.count > 100, `a shadow is visible (${before.count} pixels)`);
  assert.ok(before.x > CENTRE.x && before.y > CENTRE.y, `shadow below right: ${JSON.stringify(before)}`);

  // Drag the light below and right of the rectangle: the shadow moves above
  // and left of it.
  const to = { x: 0.8 * W, y: 0.8 * H };
  await dragLight(page, to);
  const after = await shadowOnShow(page);
  assert.notEqual(after.hash, before.hash, 'the image changed');
  assert.ok(after.x < CENTRE.x && after.y < CENTRE.y, `shadow above left: ${JSON.stringify(after)}`);
  const lightX = Number(await page.getByLabel('Light Source x').inputValue());
  const lightY = Number(await page.getByLabel('Light Source y').inputValue());
  assert.ok(Math.abs(lightX - to.x) < 4 && Math.abs(lightY - to.y) < 4, `light at ${lightX}, ${lightY}`);

  const shown = await page.evaluate(() => window.shown);
  assert.ok(shown.some((s) => s.downsample > 1), `proxy frames during the drag: ${JSON.stringify(shown)}`);
  assert.equal(shown.at(-1).downsample, 1, 'the last image is full resolution');
  for (let i = 1; i < shown.length; i++)
    assert.ok(shown[i].seq > shown[i - 1].seq, `images in request order: ${JSON.stringify(shown)}`);

  await page.screenshot({ path: join(args.artefacts, 'preview-regular.png') });

  // "Color Influence" follows "Render".
  const influence = page.locator('.control[data-key="Color Influence"]');
  const influenceField = influence.locator('input[type="number"]');
  assert.ok(await influenceField.isDisabled(), 'Color Influence starts disabled');
  assert.match(await influence.getAttribute('class'), /disabled/);
  await page.locator('.control[data-key="Render"] select').selectOption({ label: 'Glass Edge' });
  await page.waitForFunction(
    () => !document.querySelector('.control[data-key="Color Influence"] input[type="number"]').disabled,
    null,
    { timeout: 10000 },
  );
  assert.doesNotMatch(await influence.getAttribute('class'), /disabled/);

  // Grow the output: its bounds show beyond the layer's outline.
  await afterFullRender(page, () => page.getByLabel('Resize Layer').check());
  const distance = page.locator('.control[data-key="Projection Distance"] input[type="number"]');
  await distance.fill('40');
  await afterFullRender(page, () => distance.press('Enter'));
  assert.ok(Number(await page.locator('#render').getAttribute('data-origin-x')) > 0, 'the output grew');
  const output = await page.locator('#output-box').boundingBox();
  const layer = await page.locator('#layer-box').boundingBox();
  assert.ok(output.width > layer.width && output.x < layer.x, 'the grown bounds enclose the layer');

  // A value the host refuses shows its message on the page; the next good
  // value clears it.
  const lightField = page.getByLabel('Light Source x');
  await lightField.fill('99999');
  await lightField.press('Enter');
  await page.locator('#message').waitFor({ state: 'visible', timeout: 10000 });
  assert.match(await page.locator('#message').textContent(), /Light Source/);
  await lightField.fill(String(to.x));
  await lightField.press('Enter');
  await page.locator('#message').waitFor({ state: 'hidden', timeout: 30000 });
  assert.deepEqual(pageErrors, []);
  // "Save" writes the full render beside the input; "Copy command" shows the
  // command that makes the same picture.
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('#status', { hasText: 'saved' }).waitFor({ timeout: 30000 });
  assert.ok(existsSync(join(work, 'layer-preview.png')), 'the render was saved beside the input');
  await page.getByRole('button', { name: 'Copy command' }).click();
  const command = page.getByLabel('Equivalent command');
  await command.waitFor({ state: 'visible', timeout: 10000 });
  assert.match(await command.inputValue(), /^penumbrascope \S+layer\.png \S+layer-preview\.png .*--light-source 960,720/);

  assert.deepEqual(badAnswers, ['400 /api/render'], 'only the refused light position failed');
  await page.screenshot({ path: join(args.artefacts, 'preview.png') });
  console.log(`screenshot: ${join(args.artefacts, 'preview.png')}`);
  console.log('1 passed, 0 failed');
} catch (error) {
  failed = true;
  console.error(error);
  console.log('0 passed, 1 failed');
} finally {
  await browser.close();
  const code = await stopPreview(server);
  if (code !== 0) {
    console.error(`the preview server exited with ${code} on SIGTERM`);
    failed = true;
  }
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
