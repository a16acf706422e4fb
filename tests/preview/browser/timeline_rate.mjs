// timeline_rate.mjs - measures the preview's timeline in headless Chromium
// on a 48-frame shot of a given size, its light keyed from one side to the
// other: the scrub latency (from a pointer move on the track to the picture
// of the frame it asked for: median and 90th percentile) and the playback
// rate (new frames shown per second, against the shot's 24). The shot is a
// still with --frames, or with --files 48 files of their own (an INPUT with
// a frame field), the layer moving from frame to frame.
//
// node timeline_rate.mjs --tool BIN --module SO --chromium BIN
//                        [--width 1920] [--height 1080] [--seconds 4] [--files]

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { rectanglePng } from './layer_png.mjs';
import { startPreview, stopPreview } from './preview_process.mjs';

const usage = `Usage: node timeline_rate.mjs --tool BIN --module SO --chromium BIN
                             [--width 1920] [--height 1080] [--seconds 4] [--files]
Opens a 48-frame shot of a layer of the given size with a keyed light in the
preview (a still with --frames; with --files, a file for each frame), scrubs the playhead across the frames at 30 moves a second and plays
the shot; prints the scrub latency (pointer move to the asked frame shown:
median and 90th percentile), the time from the end of the scrub to the full
resolution picture, and the playback rate achieved.`;
let args;
try {
  ({ values: args } = parseArgs({
    options: {
      tool: { type: 'string' },
      module: { type: 'string' },
      chromium: { type: 'string' },
      width: { type: 'string', default: '1920' },
      height: { type: 'string', default: '1080' },
      seconds: { type: 'string', default: '4' },
      files: { type: 'boolean' },
      help: { type: 'boolean', short: 'h' },
    },
  }));
} catch (error) {
  console.error(`timeline_rate.mjs: ${error.message} (see --help)`);
  process.exit(2);
}
if (args.help) {
  console.log(usage);
  process.exit(0);
}
for (const name of ['tool', 'module', 'chromium']) {
  if (!args[name]) {
    console.error(`timeline_rate.mjs: --${name} is needed (see --help)`);
    process.exit(2);
  }
}
const W = Number(args.width), H = Number(args.height), seconds = Number(args.seconds);
if (!(W > 0 && H > 0 && seconds > 0)) {
  console.error('timeline_rate.mjs: --width, --height and --seconds take positive numbers');
  process.exit(2);
}
const FRAMES = 48;

const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

const work = mkdtempSync(join(tmpdir(), 'preview-timeline-'));
// The layer of frame f: a rectangle of half the layer's size, a little
// further right in each frame.
const rectAt = (f) => {
  const step = Math.floor(W / 200) * (f - 1);
  return { left: (W >> 2) + step, top: H >> 2, right: ((3 * W) >> 2) + step, bottom: (3 * H) >> 2 };
};
let input, frameWords = [];
if (args.files) {
  input = join(work, 'layer.####.png');
  for (let f = 1; f <= FRAMES; f++)
    writeFileSync(join(work, `layer.${String(f).padStart(4, '0')}.png`), rectanglePng(W, H, rectAt(f), [60, 160, 220, 255]));
} else {
  input = join(work, 'layer.png');
  writeFileSync(input, rectanglePng(W, H, rectAt(1), [60, 160, 220, 255]));
  frameWords = ['--frames', `1-${FRAMES}`];
}
const { server, url } = await startPreview(args.tool, input, args.module, [
  ...frameWords, '--light-source', `1:10%,10% ${FRAMES}:90%,10%`, '--softness', '15',
]);
const browser = await chromium.launch({ executablePath: args.chromium, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('#render')?.dataset.downsample === '1', null, { timeout: 60000 });
  await page.evaluate(() => {
    window.shown = [];
    new MutationObserver(() => {
      const img = document.querySelector('#render');
      window.shown.push({ at: performance.now(), frame: Number(img.dataset.frame), downsample: Number(img.dataset.downsample) });
    }).observe(document.querySelector('#stage'), { attributes: true, attributeFilter: ['data-shown-seq'] });
  });

  // Scrub: the pointer goes down on frame 1 and moves one frame at a time,
  // 30 moves a second, back and forth over the shot. The moves are made in
  // the page, so that the rate of remote input events does not limit what
  // is measured.
  const track = await page.locator('#track').boundingBox();
  const scrub = await page.evaluate(
    ({ box, seconds, frames }) =>
      new Promise((resolve) => {
        const node = document.querySelector('#track');
        const x = (frame) => box.x + ((frame - 1) / (frames - 1)) * box.width;
        const y = box.y + 8;
        const moves = [];
        node.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1, button: 0, clientX: x(1), clientY: y }));
        const start = performance.now();
        let step = 0;
        const timer = setInterval(() => {
          if (performance.now() - start >= seconds * 1000) {
            clearInterval(timer);
            const released = performance.now();
            node.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1, button: 0, clientX: x(moves.at(-1).frame), clientY: y }));
            resolve({ start, released, moves });
            return;
          }
          step++;
          const phase = step % (2 * (frames - 1));
          const frame = 1 + (phase < frames - 1 ? phase : 2 * (frames - 1) - phase);
          moves.push({ at: performance.now(), frame });
          node.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 1, clientX: x(frame), clientY: y }));
        }, 1000 / 30);
      }),
    { box: track, seconds, frames: FRAMES },
  );
  await page.waitForFunction((t) => window.shown.some((s) => s.at > t && s.downsample === 1), scrub.released, { timeout: 60000 });
  const shownScrub = await page.evaluate(() => window.shown);
  // Pointer to frame: from the move that asked for a frame (the last move to
  // it before it was shown) to its showing.
  const latencies = [];
  for (const s of shownScrub.filter((s) => s.downsample > 1 && s.at <= scrub.released)) {
    const asking = scrub.moves.filter((m) => m.frame === s.frame && m.at <= s.at).at(-1);
    if (asking) latencies.push(s.at - asking.at);
  }
  const scrubProxies = shownScrub.filter((s) => s.downsample > 1 && s.at >= scrub.start && s.at <= scrub.released);
  const full = shownScrub.find((s) => s.at > scrub.released && s.downsample === 1);
  const proxyFactor = scrubProxies[0]?.downsample;
  const kind = args.files ? 'a file for each frame' : 'a still with --frames';
  console.log(`layer ${W} x ${H}, ${FRAMES} frames (${kind}): scrub of ${scrub.moves.length} moves in ${seconds} s showed ` +
    `${scrubProxies.length} proxy frames (1/${proxyFactor}); pointer-to-frame latency over ${latencies.length} frames: ` +
    `median ${percentile(latencies, 0.5).toFixed(1)} ms, p90 ${percentile(latencies, 0.9).toFixed(1)} ms; ` +
    `full resolution ${Math.round(full.at - scrub.released)} ms after release`);

  // Playback: the page's own count of new frames a second, read each
  // second, and the frames shown counted here.
  const readings = await page.evaluate(
    (seconds) =>
      new Promise((resolve) => {
        document.querySelector('#play').click();
        const start = performance.now();
        const rates = [];
        const timer = setInterval(() => {
          rates.push(Number(document.querySelector('#play-rate').dataset.fps));
          if (rates.length >= seconds) {
            clearInterval(timer);
            const end = performance.now();
            document.querySelector('#play').click();
            resolve({ start, end, rates });
          }
        }, 1000);
      }),
    seconds,
  );
  const played = (await page.evaluate(() => window.shown)).filter((s) => s.at > readings.start && s.at <= readings.end && s.downsample > 1);
  let distinct = 0;
  for (let i = 0; i < played.length; i++) if (i === 0 || played[i].frame !== played[i - 1].frame) distinct++;
  const span = (readings.end - readings.start) / 1000;
  console.log(`playback at 24 fps: ${distinct} new frames shown in ${span.toFixed(2)} s = ${(distinct / span).toFixed(1)} frames/s; ` +
    `the page's rate each second: ${readings.rates.map((r) => r.toFixed(1)).join(', ')}`);
} finally {
  await browser.close();
  await stopPreview(server);
  rmSync(work, { recursive: true, force: true });
}
