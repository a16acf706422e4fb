// shot_page.test.mjs - the preview page on a 48-frame shot in headless
// Chromium: the timeline, light keys at frames 1 and 48 set by dragging,
// scrubbing to frame 24 (which must show what the tool renders for the
// copied command), stepping between keys, Before on a frame, playback at the
// shot's rate, "Render shot" against the copied command byte for byte, and
// keys set by typing and by a slider, and deleted. Leaves a screenshot of the timeline in the artefact
// folder.
//
// node shot_page.test.mjs --tool BIN --module SO --chromium BIN --artefacts DIR

import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { rectanglePng } from './layer_png.mjs';
import { afterFullRender, Checks, runShownCommand, watchAnswers } from './page_checks.mjs';
import { startPreview, stopPreview } from './preview_process.mjs';

const { values: args } = parseArgs({
  options: {
    tool: { type: 'string' },
    module: { type: 'string' },
    chromium: { type: 'string' },
    artefacts: { type: 'string' },
  },
});

// The shot: 48 frames of a transparent layer whose opaque rectangle moves
// right by 2 pixels a frame, so that a frame shown from the wrong layer
// differs from the right one.
// The page shows proxies of a layer this size at 1/2.
const W = 640, H = 480, FRAMES = 48;
const rectangleAt = (frame) => ({ left: 200 + 2 * frame, top: 180, right: 360 + 2 * frame, bottom: 300 });

const work = mkdtempSync(join(tmpdir(), 'preview-shot-'));
mkdirSync(join(work, 'in'));
for (let f = 1; f <= FRAMES; f++)
  writeFileSync(join(work, 'in', `layer.${String(f).padStart(4, '0')}.png`), rectanglePng(W, H, rectangleAt(f), [255, 140, 0, 255]));

// The files of `dir` with their bytes.
function filesOf(dir) {
  return new Map(readdirSync(dir, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => [e.name, readFileSync(join(dir, e.name))]));
}

async function lightFields(page) {
  return {
    x: Number(await page.getByLabel('Light Source x').inputValue()),
    y: Number(await page.getByLabel('Light Source y').inputValue()),
  };
}

async function handleCentre(page) {
  const handle = await page.locator('#light-handle').boundingBox();
  return { x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 };
}

// Drags the light's handle to the layer pixel `to`.
async function dragLight(page, to) {
  const from = await handleCentre(page);
  const layer = await page.locator('#layer-box').boundingBox();
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(layer.x + (to.x / W) * layer.width, layer.y + (to.y / H) * layer.height, { steps: 12 });
  await afterFullRender(page, () => page.mouse.up());
}

// The playhead's frame and the frame of the picture on show.
async function frames(page) {
  return {
    playhead: Number(await page.locator('#frame-counter').getAttribute('data-frame')),
    picture: Number(await page.locator('#render').getAttribute('data-frame')),
  };
}

// Waits until the picture on show is the full render of `frame`, the
// answer to the newest request.
async function showsFrame(page, frame) {
  await page.waitForFunction(
    (f) => {
      const img = document.querySelector('#render');
      return img.dataset.frame === String(f) && img.dataset.downsample === '1' && img.dataset.seq === document.body.dataset.requestedSeq;
    },
    frame,
    { timeout: 30000 },
  );
}

// Where frame `frame` sits on the track, on the screen.
async function trackPoint(page, frame) {
  const track = await page.locator('#track').boundingBox();
  // Half a pixel inside at the ends, where the box's edge is not the track's.
  const x = track.x + ((frame - 1) / (FRAMES - 1)) * track.width;
  return { x: Math.min(track.x + track.width - 0.5, Math.max(track.x + 0.5, x)), y: track.y + 8 };
}

async function keyFrames(page, control) {
  return page.locator(`#lanes .key[data-control="${control}"]`).evaluateAll((nodes) => nodes.map((n) => Number(n.dataset.frame)));
}

// The current command, once the page has it for the latest change.
async function shownCommand(page) {
  await page.getByRole('button', { name: 'Copy command' }).click();
  await page.waitForSelector('#commands[data-current="true"]', { timeout: 10000 });
  return page.getByLabel('Equivalent command').inputValue();
}

// The RGBA pixels of the picture on show and of a PNG file, both decoded and
// drawn by the browser the same way.
async function picturesDiffer(page, png) {
  return page.evaluate(async (base64) => {
    const pixels = (source, width, height) => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      context.drawImage(source, 0, 0);
      return context.getImageData(0, 0, width, height).data;
    };
    const shown = document.querySelector('#render');
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const file = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    if (file.width !== shown.width || file.height !== shown.height)
      return `sizes differ: shown ${shown.width} x ${shown.height}, file ${file.width} x ${file.height}`;
    const a = pixels(shown, shown.width, shown.height), b = pixels(file, file.width, file.height);
    let differing = 0;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) differing++;
    return differing ? `${differing} of ${a.length} samples differ` : '';
  }, png.toString('base64'));
}

const checks = new Checks();
const { server, url } = await startPreview(args.tool, join(work, 'in', 'layer.####.png'), args.module);
const browser = await chromium.launch({ executablePath: args.chromium, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const badAnswers = watchAnswers(page);
  await page.goto(url);
  await afterFullRender(page, () => page.waitForSelector('body[data-ready="true"]'));
  await page.evaluate(() => {
    window.shown = [];
    new MutationObserver(() => {
      const img = document.querySelector('#render');
      window.shown.push({ at: performance.now(), seq: Number(img.dataset.seq), frame: Number(img.dataset.frame), downsample: Number(img.dataset.downsample) });
    }).observe(document.querySelector('#stage'), { attributes: true, attributeFilter: ['data-shown-seq'] });
  });

  await checks.check('a shot opens on its first frame with the timeline under the picture', async () => {
    assert.ok(await page.locator('#timeline').isVisible(), 'the timeline is shown');
    assert.equal(await page.locator('#track').getAttribute('aria-valuemin'), '1');
    assert.equal(await page.locator('#track').getAttribute('aria-valuemax'), String(FRAMES));
    assert.deepEqual(await frames(page), { playhead: 1, picture: 1 });
    const picture = await page.locator('#viewport').boundingBox();
    const timeline = await page.locator('#timeline').boundingBox();
    assert.ok(timeline.y >= picture.y + picture.height - 1, 'below the picture');
  });

  const light = {};
  await checks.check('light keys at frames 1 and 48, set by dragging with animate on', async () => {
    await page.getByRole('button', { name: 'Animate Light Source' }).click();
    assert.deepEqual(await keyFrames(page, 'Light Source'), [1], 'animate sets a key at the playhead');
    await dragLight(page, { x: 80, y: 60 });
    light[1] = await lightFields(page);

    await page.locator('#track').focus();
    await afterFullRender(page, () => page.keyboard.press('End'));
    await showsFrame(page, FRAMES);
    // No key at 48 yet: the light holds frame 1's key.
    assert.deepEqual(await lightFields(page), light[1]);
    await dragLight(page, { x: 560, y: 120 });
    light[FRAMES] = await lightFields(page);
    assert.deepEqual(await keyFrames(page, 'Light Source'), [1, FRAMES]);
    assert.ok(light[FRAMES].x > light[1].x + 200, `the second drag moved the light: ${JSON.stringify(light)}`);
    assert.equal(await page.locator('.control[data-key="Light Source"] .animate').textContent(), '◆', 'a key at this frame');

    const command = await shownCommand(page);
    const key = (f) => `${f}:${light[f].x},${light[f].y}`;
    assert.ok(command.includes(`'--light-source=${key(1)} ${key(FRAMES)}'`), `the keys in the command: ${command}`);
  });

  await checks.check('scrubbing to frame 24 shows proxies, then the tool\'s render of frame 24', async () => {
    const from = await trackPoint(page, FRAMES);
    const to = await trackPoint(page, 24);
    const before = await page.evaluate(() => window.shown.length);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 24 });
    await page.waitForFunction((n) => window.shown.slice(n).some((s) => s.downsample > 1), before, { timeout: 30000 });
    await afterFullRender(page, () => page.mouse.up());
    await showsFrame(page, 24);
    assert.equal((await frames(page)).playhead, 24);
    const scrub = (await page.evaluate(() => window.shown)).slice(before);
    assert.ok(scrub.filter((s) => s.downsample > 1).some((s) => s.frame > 24 && s.frame < FRAMES), `proxies of frames on the way: ${JSON.stringify(scrub)}`);
    for (let i = 1; i < scrub.length; i++) assert.ok(scrub[i].seq > scrub[i - 1].seq, 'frames in request order');
    // Between the keys the light is where the server puts it for frame 24.
    const between = await lightFields(page);
    assert.ok(between.x > light[1].x && between.x < light[FRAMES].x, `the light between its keys: ${JSON.stringify(between)}`);
    assert.equal(await page.locator('.control[data-key="Light Source"] .animate').textContent(), '◇', 'no key at frame 24');

    const command = await shownCommand(page);
    assert.match(command, /^penumbrascope \S+\/in\/layer\.####\.png \S+\/in\/layer-preview\.####\.png --frames=1-48 /);
    runShownCommand(command, args.tool, work);
    const frame24 = join(work, 'in', 'layer-preview.0024.png');
    assert.equal(await picturesDiffer(page, readFileSync(frame24)), '', `frame 24 as the tool renders it (${command})`);
  });

  await checks.check('the key buttons step between keys', async () => {
    await afterFullRender(page, () => page.getByRole('button', { name: 'Next key' }).click());
    assert.equal((await frames(page)).playhead, FRAMES);
    assert.ok(await page.getByRole('button', { name: 'Next key' }).isDisabled(), 'no key after the last');
    await afterFullRender(page, () => page.getByRole('button', { name: 'Previous key' }).click());
    await showsFrame(page, 1);
    assert.deepEqual(await lightFields(page), light[1]);
  });

  await checks.check('Before shows the layer of the frame on show', async () => {
    // The leftmost opaque column of the layer shown: 200 + 2 x its frame.
    const leftEdge = () => page.evaluate(() => {
      const img = document.querySelector('#before');
      const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      const row = context.getImageData(0, 240, img.naturalWidth, 1).data;
      for (let x = 0; x < img.naturalWidth; x++) if (row[4 * x + 3] > 128) return x;
      return -1;
    });
    await page.getByRole('button', { name: 'Before' }).click();
    await page.locator('#before').waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await leftEdge(), 200 + 2 * 1);
    await afterFullRender(page, () => page.getByRole('button', { name: 'Next key' }).click());
    // The new frame's layer comes once the server has sent it.
    for (let i = 0; i < 50 && (await leftEdge()) !== 200 + 2 * FRAMES; i++) await page.waitForTimeout(100);
    assert.equal(await leftEdge(), 200 + 2 * FRAMES, 'the layer of frame 48');
    await page.getByRole('button', { name: 'Before' }).click();
    await page.locator('#before').waitFor({ state: 'hidden', timeout: 10000 });
    await afterFullRender(page, () => page.getByRole('button', { name: 'Previous key' }).click());
  });

  await checks.check('playback keeps the shot\'s rate by the clock and reports what it shows', async () => {
    const before = await page.evaluate(() => window.shown.length);
    const started = await page.evaluate(() => {
      document.querySelector('#play').click();
      return performance.now();
    });
    await page.waitForTimeout(2000);
    const { elapsed, playhead, fps, text } = await page.evaluate(() => ({
      elapsed: performance.now(),
      playhead: Number(document.querySelector('#frame-counter').dataset.frame),
      fps: document.querySelector('#play-rate').dataset.fps,
      text: document.querySelector('#play-rate').textContent,
    }));
    await afterFullRender(page, () => page.getByRole('button', { name: 'Play' }).click());
    const seconds = (elapsed - started) / 1000;
    // From frame 1 at 24 frames a second, looping over 48 frames.
    const due = 1 + (Math.floor(seconds * 24) % FRAMES);
    const off = Math.min(Math.abs(playhead - due), FRAMES - Math.abs(playhead - due));
    // A quarter of a second's slack for a busy machine's late animation
    // frames (a playback that waited for each render would fall behind
    // wherever the renders are slower than the shot's rate).
    assert.ok(off <= 6, `the playhead at ${playhead} after ${seconds.toFixed(2)} s, due ${due}`);
    assert.ok(Number(fps) > 0 && Number(fps) <= 24 * 1.1, `the achieved rate shown: ${fps} (${text})`);
    assert.match(text, /\/ 24 fps/);
    const played = (await page.evaluate(() => window.shown)).slice(before).filter((s) => s.downsample > 1);
    assert.ok(new Set(played.map((s) => s.frame)).size >= 2, `several frames played: ${played.length}`);
    console.log(`played ${played.length} proxy frames in ${seconds.toFixed(2)} s; the page shows ${text}`);
  });

  await checks.check('"Render shot" writes the copied command\'s frames, byte for byte', async () => {
    // The command's frames, moved aside so that the job writes its own.
    const command = await shownCommand(page);
    runShownCommand(command, args.tool, work);
    const outputs = () => readdirSync(join(work, 'in')).filter((name) => name.startsWith('layer-preview.'));
    const byCommand = join(work, 'by-command');
    mkdirSync(byCommand);
    for (const name of outputs()) renameSync(join(work, 'in', name), join(byCommand, name));
    const expected = filesOf(byCommand);
    assert.equal(expected.size, FRAMES, `the command wrote every frame: ${[...expected.keys()]}`);

    const progress = [];
    await page.exposeFunction('progressSeen', (value, max) => progress.push([value, max]));
    await page.evaluate(() => {
      const bar = document.querySelector('#shot-progress');
      new MutationObserver(() => window.progressSeen(bar.value, bar.max)).observe(bar, { attributes: true });
    });
    await page.getByRole('button', { name: 'Render shot' }).click();
    await page.waitForSelector('#shot-status[data-state="done"], #shot-status[data-state="failed"]', { timeout: 120000 });
    assert.equal(await page.locator('#shot-status').getAttribute('data-state'), 'done', await page.locator('#message').textContent());
    assert.ok(progress.some(([value, max]) => max === FRAMES && value === FRAMES), `the bar reached the end: ${JSON.stringify(progress)}`);
    assert.match(await page.locator('#shot-status').textContent(), /^48 frames written to \S*layer-preview\.####\.png$/);

    assert.deepEqual(outputs().sort(), [...expected.keys()].sort(), 'the same files');
    for (const [name, bytes] of expected) assert.ok(bytes.equals(readFileSync(join(work, 'in', name))), `${name} is byte for byte the command's`);

    // Again: the frames are there now, and the page asks before replacing them.
    let asked = '';
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      dialog.accept();
    });
    await page.evaluate(() => { delete document.querySelector('#shot-status').dataset.state; });
    await page.getByRole('button', { name: 'Render shot' }).click();
    await page.waitForSelector('#shot-status[data-state="done"], #shot-status[data-state="failed"]', { timeout: 120000 });
    assert.match(asked, /layer-preview\.####\.png already exists/);
    assert.equal(await page.locator('#shot-status').getAttribute('data-state'), 'done');
    for (const [name, bytes] of expected) assert.ok(bytes.equals(readFileSync(join(work, 'in', name))), `${name} rendered again`);
  });

  await checks.check('a typed value and a slider key animated controls; keys are deleted with Delete and the button', async () => {
    await page.locator('#track').focus();
    await page.keyboard.press('Home');
    for (let i = 0; i < 9; i++) await page.keyboard.press('ArrowRight');
    await showsFrame(page, 10);
    await page.getByRole('button', { name: 'Animate Opacity' }).click();
    const opacity = page.locator('.control[data-key="Opacity"] input[type="number"]');
    await opacity.fill('80');
    await afterFullRender(page, () => opacity.press('Enter'));
    assert.deepEqual(await keyFrames(page, 'Opacity'), [10]);
    assert.match(await shownCommand(page), /--opacity=10:80(\s|$)/);

    // A slider moved at two frames keys both.
    await page.getByRole('button', { name: 'Animate Softness' }).click();
    const softness = page.locator('.control[data-key="Softness"] input[type="range"]');
    await afterFullRender(page, () => softness.fill('20'));
    await page.locator('#track').focus();
    for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowRight');
    await showsFrame(page, 20);
    await afterFullRender(page, () => softness.fill('40'));
    assert.deepEqual(await keyFrames(page, 'Softness'), [10, 20]);
    assert.match(await shownCommand(page), /'--softness=10:20 20:40'/);
    await page.locator('#timeline').screenshot({ path: join(args.artefacts, 'preview-timeline.png') });
    await page.screenshot({ path: join(args.artefacts, 'preview-shot.png') });

    // Chosen with a click, removed with Delete: Opacity is no longer animated.
    await page.locator('#lanes .key[data-control="Opacity"]').click();
    await afterFullRender(page, () => page.keyboard.press('Delete'));
    assert.deepEqual(await keyFrames(page, 'Opacity'), []);
    assert.equal(await page.getByRole('button', { name: 'Animate Opacity' }).getAttribute('aria-pressed'), 'false');

    await page.locator(`#lanes .key[data-control="Light Source"][data-frame="${FRAMES}"]`).click();
    await showsFrame(page, FRAMES);
    await afterFullRender(page, () => page.getByRole('button', { name: 'Delete key' }).click());
    assert.deepEqual(await keyFrames(page, 'Light Source'), [1]);
    // One key left: it holds over the whole shot.
    assert.deepEqual(await lightFields(page), light[1]);
    assert.doesNotMatch(await shownCommand(page), new RegExp(`${FRAMES}:${light[FRAMES].x}`));
  });

  await checks.check('no page errors, no failed answers', async () => {
    assert.deepEqual(errors, []);
    assert.deepEqual(badAnswers, []);
  });
} catch (error) {
  checks.failed++;
  console.error(error);
} finally {
  await browser.close();
  const code = await stopPreview(server);
  if (code !== 0) {
    console.error(`the preview server exited with ${code} on SIGTERM`);
    checks.failed++;
  }
  rmSync(work, { recursive: true, force: true });
}
console.log(`${checks.passed} passed, ${checks.failed} failed`);
process.exit(checks.failed ? 1 : 0);
