// preview_page.test.mjs - the preview page in headless Chromium: drags the
// light and checks that the shadow follows, that proxy frames give way to a
// full render, that images arrive in order, and that "Color Influence" is
// enabled by "Glass Edge"; then values typed out of range (refused with the
// tool's message, the last good picture, view and values kept, Save still
// writing; a change made just before one, still rendering, kept), the light
// typed, nudged, pressed and dragged far outside the layer, the shown
// commands (there from the start), Save under a chosen name, the view
// tools, the control tools, the narrow layout, an opaque layer's note and its
// Resize Layer button, a refused key in a shot, and a preview started from
// effect options. Leaves screenshots in the artefact folder.
//
// node preview_page.test.mjs --tool BIN --module SO --chromium BIN --artefacts DIR

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { rectanglePng } from './layer_png.mjs';
import { afterFullRender, Checks, watchAnswers } from './page_checks.mjs';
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

async function handleCentre(page) {
  const handle = await page.locator('#light-handle').boundingBox();
  return { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 };
}

// The light as the panel shows it.
async function lightFields(page) {
  return {
    x: Number(await page.getByLabel('Light Source x').inputValue()),
    y: Number(await page.getByLabel('Light Source y').inputValue()),
  };
}

// Drags the handle to a point on the screen; `whileHeld` runs before the
// button is let go.
async function dragHandleTo(page, target, whileHeld = async () => {}) {
  const from = await handleCentre(page);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(target.x, target.y, { steps: 30 });
  // Hold the button until a proxy frame has been shown, however slow the
  // build (sanitizer builds render many times slower).
  await page.waitForFunction(() => !window.shown || window.shown.some((s) => s.downsample > 1), null, {
    timeout: 30000,
  });
  try {
    await whileHeld();
  } finally {
    // The full-resolution render that ends the gesture.
    await afterFullRender(page, () => page.mouse.up());
  }
}

// Drags the handle to a point of the layer.
async function dragLight(page, to, whileHeld) {
  const layer = await page.locator('#layer-box').boundingBox();
  await dragHandleTo(page, { x: layer.x + (to.x / W) * layer.width, y: layer.y + (to.y / H) * layer.height }, whileHeld);
}

async function typeLight(page, light) {
  for (const axis of ['x', 'y']) {
    const field = page.getByLabel(`Light Source ${axis}`);
    await field.fill(String(light[axis]));
    await afterFullRender(page, () => field.press('Enter'));
  }
}

// Where the layer pixel `point` is on the screen.
async function onScreen(page, point) {
  const layer = await page.locator('#layer-box').boundingBox();
  return { x: layer.x + (point.x / W) * layer.width, y: layer.y + (point.y / H) * layer.height };
}

function near(a, b, tolerance, what) {
  assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} is not within ${tolerance} of ${b}`);
}

const work = mkdtempSync(join(tmpdir(), 'preview-page-'));
const input = join(work, 'layer.png');
writeFileSync(input, rectanglePng(W, H, SQUARE, [255, 140, 0, 255]));
const { server, url } = await startPreview(args.tool, input, args.module);
const browser = await chromium.launch({ executablePath: args.chromium, args: ['--no-sandbox'] });
const checks = new Checks();
const check = (name, run) => checks.check(name, run);
const servers = [server];

async function openPage(address, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage({ viewport });
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.badAnswers = watchAnswers(page);
  await page.goto(address);
  await afterFullRender(page, () => page.waitForSelector('body[data-ready="true"]'));
  return page;
}

try {
  const page = await openPage(url);
  // Every image shown from here on, in order.
  await page.evaluate(() => {
    window.shown = [];
    const stage = document.querySelector('#stage');
    new MutationObserver(() => {
      const img = document.querySelector('#render');
      window.shown.push({ seq: Number(img.dataset.seq), downsample: Number(img.dataset.downsample) });
    }).observe(stage, { attributes: true, attributeFilter: ['data-shown-seq'] });
  });
  const expectedFailures = [];

  await check('the command row shows the commands from the start', async () => {
    await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.ok(await page.getByLabel('Equivalent command').isVisible());
    assert.match(await page.getByLabel('Equivalent command').inputValue(), /^penumbrascope \S+layer\.png \S+layer-preview\.png$/);
    assert.match(await page.getByLabel('Preview command').inputValue(), /^penumbrascope preview \S+layer\.png$/);
  });

  await check('the shadow follows a dragged light, proxies first, in order', async () => {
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
    const light = await lightFields(page);
    assert.ok(Math.abs(light.x - to.x) < 4 && Math.abs(light.y - to.y) < 4, `light at ${light.x}, ${light.y}`);

    const shown = await page.evaluate(() => window.shown);
    assert.ok(shown.some((s) => s.downsample > 1), `proxy frames during the drag: ${JSON.stringify(shown)}`);
    assert.equal(shown.at(-1).downsample, 1, 'the last image is full resolution');
    for (let i = 1; i < shown.length; i++)
      assert.ok(shown[i].seq > shown[i - 1].seq, `images in request order: ${JSON.stringify(shown)}`);
    await page.screenshot({ path: join(args.artefacts, 'preview-regular.png') });
  });

  await check('Glass Edge enables Color Influence; Resize Layer grows the bounds', async () => {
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

    await afterFullRender(page, () => page.getByRole('checkbox', { name: 'Resize Layer' }).check());
    const distance = page.locator('.control[data-key="Projection Distance"] input[type="number"]');
    await distance.fill('40');
    await afterFullRender(page, () => distance.press('Enter'));
    assert.ok(Number(await page.locator('#render').getAttribute('data-origin-x')) > 0, 'the output grew');
    const output = await page.locator('#output-box').boundingBox();
    const layer = await page.locator('#layer-box').boundingBox();
    assert.ok(output.width > layer.width && output.x < layer.x, 'the grown bounds enclose the layer');
  });

  await check('a typed value out of range is refused with the tool\'s message, never clamped', async () => {
    // What is on show before: the picture, the view, the fields, the command.
    const command = page.getByLabel('Equivalent command');
    const before = {
      picture: await shadowOnShow(page),
      layer: await page.locator('#layer-box').boundingBox(),
      output: await page.locator('#output-box').boundingBox(),
      light: await lightFields(page),
      opacity: await page.locator('.control[data-key="Opacity"] input[type="number"]').inputValue(),
    };
    await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    const goodCommand = await command.inputValue();
    const cases = [
      { field: page.getByLabel('Light Source x'), typed: '-99999',
        message: 'Light Source: -99999 is outside the range -32768 to 32767' },
      { field: page.locator('.control[data-key="Opacity"] input[type="number"]'), typed: '250',
        message: 'Opacity: 250 is outside the range 0 to 100' },
    ];
    for (const { field, typed, message } of cases) {
      const asked = Number(await page.evaluate(() => document.body.dataset.requestedSeq));
      await field.fill(typed);
      await field.press('Enter');
      await page.locator('#message', { hasText: message }).waitFor({ timeout: 10000 });
      expectedFailures.push('400 /api/render');
      assert.equal(await page.locator('#message').textContent(), message, 'the message, the control named once');
      assert.ok(Number(await page.evaluate(() => document.body.dataset.requestedSeq)) > asked, 'the value was sent');
      // The last good picture stays, in a view of the same size, and every
      // field shows the values it was made with (none clamped to the range).
      const picture = await shadowOnShow(page);
      assert.equal(picture.hash, before.picture.hash, 'the picture on show is the last good one');
      assert.equal(picture.seq, before.picture.seq, 'no other image was shown');
      assert.deepEqual(await page.locator('#layer-box').boundingBox(), before.layer, 'the view keeps its size');
      assert.deepEqual(await page.locator('#output-box').boundingBox(), before.output, 'the output keeps its place');
      assert.deepEqual(await lightFields(page), before.light);
      assert.equal(await page.locator('.control[data-key="Opacity"] input[type="number"]').inputValue(), before.opacity);
      await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
      assert.equal(await command.inputValue(), goodCommand, 'the command is that of the picture on show');
    }
    // Save writes the last good values, as the copied command would.
    await page.getByLabel('Save as').fill('last-good.png');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#status', { hasText: 'saved' }).waitFor({ timeout: 30000 });
    assert.ok(existsSync(join(work, 'last-good.png')), 'saved beside the input');
    const rendered = join(work, 'by-command.png');
    const words = goodCommand.split(' ');
    assert.ok(!goodCommand.includes("'"), `a command without quoting to undo: ${goodCommand}`);
    // penumbrascope INPUT OUTPUT OPTIONS..., written elsewhere.
    execFileSync(args.tool, ['--module', args.module, words[1], ...words.slice(3), rendered], { stdio: 'pipe' });
    assert.ok(readFileSync(join(work, 'last-good.png')).equals(readFileSync(rendered)), 'Save wrote what the command writes');
    await page.getByLabel('Save as').fill('layer-preview.png');

    // A good value after a refused one clears the message.
    await afterFullRender(page, () => page.getByRole('button', { name: 'Reset Opacity' }).click());
    assert.ok(await page.locator('#message').isHidden(), 'the message went with the next picture');
  });

  await check('a value refused while the change before it is still rendering undoes itself alone', async () => {
    const opacity = page.locator('.control[data-key="Opacity"] input[type="number"]');
    const light = await lightFields(page);
    const before = await shadowOnShow(page);
    // The opacity's render is held, as on a loaded machine, until the
    // refused light has been sent; the page abandons it then.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/render', async (route) => {
      await held;
      await route.continue().catch(() => {});
    }, { times: 1 });
    await opacity.fill('70');
    await opacity.press('Enter');
    const field = page.getByLabel('Light Source x');
    await field.fill('-99999');
    await field.press('Enter');
    release();
    const message = page.locator('#message', { hasText: 'Light Source: -99999 is outside the range' });
    await message.waitFor({ timeout: 10000 });
    expectedFailures.push('400 /api/render');
    // The opacity typed before stands and is rendered; the light goes back.
    assert.equal(await opacity.inputValue(), '70.0');
    assert.deepEqual(await lightFields(page), light);
    await afterFullRender(page, async () => {});
    assert.notEqual((await shadowOnShow(page)).hash, before.hash, 'the new opacity on show');
    assert.ok(await message.isVisible(), 'the message stays with the picture that follows it');
    await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.match(await page.getByLabel('Equivalent command').inputValue(), /--opacity 70\b/);
    await afterFullRender(page, () => page.getByRole('button', { name: 'Reset Opacity' }).click());
  });

  await check('a typed light moves the handle, and a nudge or drag goes on from it', async () => {
    await typeLight(page, { x: 300, y: 200 });
    const at = await handleCentre(page);
    const expected = await onScreen(page, { x: 300, y: 200 });
    near(at.x, expected.x, 2, 'handle x');
    near(at.y, expected.y, 2, 'handle y');

    await page.locator('#light-handle').focus();
    await afterFullRender(page, () => page.keyboard.press('ArrowRight'));
    assert.deepEqual(await lightFields(page), { x: 301, y: 200 }, 'the nudge starts from the typed light');

    const scale = Number(await page.locator('#stage').getAttribute('data-scale'));
    await dragHandleTo(page, { x: at.x + 20, y: at.y });
    const dragged = await lightFields(page);
    // The pointer lands on whole CSS pixels: a pixel's worth of slack.
    near(dragged.x, 301 + 20 / scale, 1 / scale + 0.5, 'light x after the drag');
    near(dragged.y, 200, 1 / scale + 0.5, 'light y after the drag');
  });

  await check('pressing the handle without moving it changes nothing', async () => {
    await typeLight(page, { x: 1000, y: 720 });
    const asked = await page.evaluate(() => document.body.dataset.requestedSeq);
    const at = await handleCentre(page);
    // Off the pixel grid, where rounding the pointer's place would show.
    await page.mouse.move(at.x + 0.37, at.y - 0.41);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(300);
    assert.deepEqual(await lightFields(page), { x: 1000, y: 720 });
    assert.equal(await page.evaluate(() => document.body.dataset.requestedSeq), asked, 'no render was asked for');
  });

  await check('the shown commands follow later changes', async () => {
    const command = page.getByLabel('Equivalent command');
    const current = () => page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    // Copy asks for the command of the values on show; until its answer is
    // in, the row may still show that of a light typed a moment ago.
    await page.getByRole('button', { name: 'Copy command' }).click();
    await current();
    assert.match(await command.inputValue(), /^penumbrascope \S+layer\.png \S+layer-preview\.png .*--light-source 1000,720/);

    // A Copy just before a change, answered after it (as on a loaded
    // machine): that answer is of the values before the change, and the row
    // never marks it as current.
    await page.evaluate(() => {
      const box = document.querySelector('#commands');
      window.currentCommands = [];
      new MutationObserver(() => {
        if (box.dataset.current === 'true') window.currentCommands.push(document.querySelector('#command').value);
      }).observe(box, { attributes: true, attributeFilter: ['data-current'] });
    });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/command', async (route) => { await held; await route.continue(); }, { times: 1 });
    await page.getByRole('button', { name: 'Copy command' }).click();
    const opacity = page.locator('.control[data-key="Opacity"] input[type="number"]');
    await opacity.fill('80');
    await afterFullRender(page, async () => {
      await opacity.press('Enter');
      release();
    });
    await current();
    assert.match(await command.inputValue(), /--opacity 80\b/);
    const marked = await page.evaluate(() => window.currentCommands);
    assert.ok(marked.length > 0 && marked.every((c) => /--opacity 80\b/.test(c)), `marked current: ${JSON.stringify(marked)}`);

    // During the drag the row holds the command of the light before it,
    // which is no longer current.
    await dragLight(page, { x: 0.5 * W, y: 0.1 * H }, async () =>
      assert.equal(await page.locator('#commands').getAttribute('data-current'), 'false', 'out of date during a drag'));
    await current();
    const light = await lightFields(page);
    assert.match(await command.inputValue(), new RegExp(`--light-source ${light.x},${light.y}(\\s|$)`));
    assert.match(await page.getByLabel('Preview command').inputValue(),
      new RegExp(`^penumbrascope preview \\S+layer\\.png .*--opacity 80 .*--light-source ${light.x},${light.y}`));
  });

  await check('a light dragged far outside the layer is kept in view', async () => {
    // From above the rectangle, wherever the checks before left the light:
    // how far out the drags take it depends on the view they start from.
    await typeLight(page, { x: 600, y: 90 });
    const viewport = await page.locator('#viewport').boundingBox();
    const layerBefore = await page.locator('#layer-box').boundingBox();
    let last = await lightFields(page);
    // Each drag to the view's corner takes the light further out; the view
    // zooms out after each to take it in.
    for (let i = 0; i < 4; i++) {
      await dragHandleTo(page, { x: viewport.x + 4, y: viewport.y + viewport.height - 4 });
      const light = await lightFields(page);
      assert.ok(light.x < last.x && light.y > last.y, `further out: ${JSON.stringify(light)} after ${JSON.stringify(last)}`);
      last = light;
      const handle = await handleCentre(page);
      assert.ok(handle.x >= viewport.x && handle.x <= viewport.x + viewport.width &&
        handle.y >= viewport.y && handle.y <= viewport.y + viewport.height, `the handle is in view: ${JSON.stringify(handle)}`);
      assert.ok(await page.locator('#light-marker').isHidden(), 'no edge marker for a light in view');
    }
    assert.ok(last.x < -W && last.y > 2 * H, `the light is far out: ${JSON.stringify(last)}`);
    const layerAfter = await page.locator('#layer-box').boundingBox();
    assert.ok(layerAfter.width < 0.8 * layerBefore.width, `the view zoomed out: ${layerBefore.width} to ${layerAfter.width}`);
    assert.ok((await page.locator('#message').isHidden()), await page.locator('#message').textContent());

    // At 1:1 the light is out of view: the edge marker points at it, and a
    // click on it fits the view again.
    await page.getByRole('button', { name: '1:1' }).click();
    const marker = page.locator('#light-marker');
    await marker.waitFor({ state: 'visible', timeout: 5000 });
    const box = await marker.boundingBox();
    assert.ok(box.x < viewport.x + viewport.width / 2 && box.y > viewport.y + viewport.height / 2,
      `the marker is on the side of the light: ${JSON.stringify(box)}`);
    near(await page.locator('#layer-box').evaluate((e) => e.getBoundingClientRect().width), W, 1, 'layer width at 1:1');
    await marker.click();
    await marker.waitFor({ state: 'hidden', timeout: 5000 });
    assert.equal(await page.getByRole('button', { name: 'Fit' }).getAttribute('aria-pressed'), 'true');
    await page.screenshot({ path: join(args.artefacts, 'preview-far-light.png') });
    await typeLight(page, { x: 960, y: 720 });
  });

  await check('Save writes a chosen name and asks before replacing it', async () => {
    const name = page.getByLabel('Save as');
    assert.equal(await name.inputValue(), 'layer-preview.png');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#status', { hasText: 'saved' }).waitFor({ timeout: 30000 });
    assert.ok(existsSync(join(work, 'layer-preview.png')), 'the render was saved beside the input');

    await name.fill('chosen.tif');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#status', { hasText: 'chosen.tif' }).waitFor({ timeout: 30000 });
    assert.ok(existsSync(join(work, 'chosen.tif')));

    let asked = '';
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      dialog.accept();
    });
    await page.evaluate(() => { document.querySelector('#status').textContent = ''; });
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#status', { hasText: 'saved' }).waitFor({ timeout: 30000 });
    assert.match(asked, /chosen\.tif already exists/);

    await name.fill('../elsewhere.png');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message', { hasText: 'path separator' }).waitFor({ timeout: 10000 });
    assert.ok(!existsSync(join(work, '..', 'elsewhere.png')));
    expectedFailures.push('400 /api/save');
    await name.fill('layer-preview.png');
  });

  await check('backdrop and before/after', async () => {
    const backgroundOf = (selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).backgroundColor);
    await page.getByLabel('Backdrop', { exact: true }).selectOption('white');
    assert.equal(await backgroundOf('#output-box'), 'rgb(255, 255, 255)');
    await page.getByLabel('Backdrop', { exact: true }).selectOption('color');
    await page.getByLabel('Backdrop colour').fill('#336699');
    assert.equal(await backgroundOf('#output-box'), 'rgb(51, 102, 153)');

    await page.getByRole('button', { name: 'Before' }).click();
    await page.locator('#before').waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await page.locator('#before').evaluate((img) => img.naturalWidth), W);
    assert.equal(await page.locator('#render').evaluate((e) => getComputedStyle(e).visibility), 'hidden');
    await page.keyboard.press('b');
    await page.locator('#before').waitFor({ state: 'hidden', timeout: 10000 });
    assert.equal(await page.locator('#render').evaluate((e) => getComputedStyle(e).visibility), 'visible');
    // A shortcut of the browser's that ends in B leaves the view as it is.
    await page.keyboard.press('Control+b');
    await page.waitForTimeout(200);
    assert.equal(await page.getByRole('button', { name: 'Before' }).getAttribute('aria-pressed'), 'false');
    await page.getByLabel('Backdrop', { exact: true }).selectOption('checker');
  });

  await check('reset per control, the hex field, explanations on hover', async () => {
    const opacity = page.locator('.control[data-key="Opacity"] input[type="number"]');
    assert.equal(await opacity.inputValue(), '80.0');
    await afterFullRender(page, () => page.getByRole('button', { name: 'Reset Opacity' }).click());
    assert.equal(await opacity.inputValue(), '50.0');
    await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.doesNotMatch(await page.getByLabel('Equivalent command').inputValue(), /--opacity/);

    const hex = page.getByLabel('Shadow Color hex');
    await hex.fill('#f80');
    await afterFullRender(page, () => hex.press('Enter'));
    assert.equal(await page.locator('.control[data-key="Shadow Color"] input[type="color"]').inputValue(), '#ff8800');
    await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.match(await page.getByLabel('Equivalent command').inputValue(), /--shadow-color '?#FF8800/i);
    await hex.fill('nonsense');
    await hex.press('Enter');
    assert.equal(await hex.getAttribute('aria-invalid'), 'true');
    await afterFullRender(page, () => page.getByRole('button', { name: 'Reset Shadow Color' }).click());
    assert.equal(await hex.inputValue(), '#000000');

    for (const key of ['Opacity', 'Light Source', 'Softness', 'Resize Layer'])
      assert.ok((await page.locator(`.control[data-key="${key}"]`).getAttribute('title'))?.length > 10, `${key} explained`);
  });

  await check('in a narrow window the controls go below the picture', async () => {
    await page.setViewportSize({ width: 600, height: 900 });
    await page.waitForTimeout(100);
    const picture = await page.locator('#viewport').boundingBox();
    const controls = await page.locator('#controls').boundingBox();
    assert.ok(controls.y >= picture.y + picture.height - 1, `controls below: ${JSON.stringify({ picture, controls })}`);
    assert.ok(controls.width > 500, 'the controls take the width');
    await page.screenshot({ path: join(args.artefacts, 'preview-narrow.png') });

    // A message over the picture, and its going, leave the picture where it
    // is: a click still puts the light under the pointer.
    const clickLight = async (to) => {
      const at = await onScreen(page, to);
      await afterFullRender(page, async () => {
        await page.mouse.move(at.x, at.y);
        await page.mouse.down();
        await page.mouse.up();
      });
      const light = await lightFields(page);
      const scale = Number(await page.locator('#stage').getAttribute('data-scale'));
      near(light.x, to.x, 1 / scale + 0.5, 'light x under the pointer');
      near(light.y, to.y, 1 / scale + 0.5, 'light y under the pointer');
    };
    await page.getByLabel('Save as').fill('refused.gif');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('#message').waitFor({ state: 'visible', timeout: 10000 });
    expectedFailures.push('400 /api/save');
    await clickLight({ x: 300, y: 200 }); // the message shows until this render
    assert.ok(await page.locator('#message').isHidden(), 'the render cleared the message');
    await clickLight({ x: 900, y: 700 });
    await page.getByLabel('Save as').fill('layer-preview.png');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await check('no page errors, and only the failures provoked on purpose', async () => {
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.badAnswers.sort(), expectedFailures.sort());
  });
  await page.screenshot({ path: join(args.artefacts, 'preview.png') });
  console.log(`screenshot: ${join(args.artefacts, 'preview.png')}`);

  await check('an opaque layer: the tool\'s note says why no shadow shows, and its button gives it room', async () => {
    const photo = join(work, 'photo.png');
    writeFileSync(photo, rectanglePng(400, 300, { left: 0, top: 0, right: 400, bottom: 300 }, [40, 120, 200, 255]));
    const tool = spawnSync(args.tool, ['--module', args.module, photo, join(work, 'photo-out.png')], { encoding: 'utf8' });
    const toolNote = /note: \S+: (.*--resize-layer.*)$/m.exec(tool.stderr)?.[1];
    assert.ok(toolNote, `the tool notes it: ${tool.stderr}`);
    const started = await startPreview(args.tool, photo, args.module);
    servers.push(started.server);
    const other = await openPage(started.url);
    await other.locator('#note').waitFor({ state: 'visible', timeout: 10000 });
    // The same words, with the control named as the page names it.
    assert.equal(await other.locator('#note-text').textContent(), toolNote.replace('--resize-layer', 'Resize Layer'));
    assert.equal((await shadowOnShow(other)).count, 0, 'no shadow shows');
    await other.screenshot({ path: join(args.artefacts, 'preview-hidden-shadow.png') });

    await afterFullRender(other, () => other.getByRole('button', { name: 'Resize Layer', exact: true }).click());
    assert.ok(await other.getByRole('checkbox', { name: 'Resize Layer' }).isChecked(), 'the control is on');
    const output = await other.locator('#output-box').boundingBox();
    const layer = await other.locator('#layer-box').boundingBox();
    assert.ok(output.width > layer.width + 1 && output.height > layer.height + 1, 'the output grew');
    assert.ok((await shadowOnShow(other)).count > 100, 'the shadow shows');
    assert.ok(await other.locator('#note').isHidden(), 'the note went');
    await other.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.match(await other.getByLabel('Equivalent command').inputValue(), /--resize-layer$/);
    assert.deepEqual(other.errors, []);
    assert.deepEqual(other.badAnswers, []);
    await other.close();
  });

  await check('in a shot, a key typed out of range is refused and the keys stay as they rendered', async () => {
    const started = await startPreview(args.tool, input, args.module,
      ['--frames', '1-48', '--light-source', '1:100,-120 48:900,-120']);
    servers.push(started.server);
    const shot = await openPage(started.url);
    const command = shot.getByLabel('Equivalent command');
    await shot.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    const goodCommand = await command.inputValue();
    assert.match(goodCommand, /1:100,-120 48:900,-120/);
    const before = { picture: await shadowOnShow(shot), light: await lightFields(shot) };
    const field = shot.getByLabel('Light Source x');
    await field.fill('-99999');
    await field.press('Enter');
    await shot.locator('#message', { hasText: '-99999 is outside the range -32768 to 32767' }).waitFor({ timeout: 10000 });
    assert.deepEqual(await lightFields(shot), before.light, 'the key at the playhead keeps its value');
    const picture = await shadowOnShow(shot);
    assert.equal(picture.hash, before.picture.hash, 'the picture on show is the last good one');
    assert.equal(picture.seq, before.picture.seq, 'no other image was shown');
    await shot.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.equal(await command.inputValue(), goodCommand, 'the keys are those of the picture on show');
    assert.deepEqual(shot.errors, []);
    await shot.close();
  });

  await check('a preview started with effect options shows them', async () => {
    const started = await startPreview(args.tool, input, args.module,
      ['--opacity', '80', '--light-source', '100,50', '--resize-layer']);
    servers.push(started.server);
    const other = await openPage(started.url);
    assert.equal(await other.locator('.control[data-key="Opacity"] input[type="number"]').inputValue(), '80.0');
    assert.deepEqual(await lightFields(other), { x: 100, y: 50 });
    assert.ok(await other.getByRole('checkbox', { name: 'Resize Layer' }).isChecked());
    const at = await handleCentre(other);
    const expected = await onScreen(other, { x: 100, y: 50 });
    near(at.x, expected.x, 2, 'handle x');
    await other.getByRole('button', { name: 'Copy command' }).click();
    await other.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
    assert.match(await other.getByLabel('Preview command').inputValue(),
      /^penumbrascope preview \S+layer\.png --opacity 80 --light-source 100,50 --resize-layer$/);
    assert.deepEqual(other.errors, []);

    // The server stopped (Ctrl+C in its terminal): the page says so in words.
    assert.equal(await stopPreview(started.server), 0);
    await other.getByRole('button', { name: 'Copy command' }).click();
    await other.locator('#message', { hasText: 'the preview server does not answer' }).waitFor({ timeout: 10000 });
  });
} catch (error) {
  checks.failed++;
  console.error(error);
} finally {
  await browser.close();
  for (const running of servers) {
    const code = await stopPreview(running);
    if (code !== 0) {
      console.error(`the preview server exited with ${code} on SIGTERM`);
      checks.failed++;
    }
  }
  rmSync(work, { recursive: true, force: true });
}
console.log(`${checks.passed} passed, ${checks.failed} failed`);
process.exit(checks.failed ? 1 : 0);
