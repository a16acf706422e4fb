// frame_rate.mjs - measures how many frames a drag of the light shows per
// second in headless Chromium, on a layer of a given size.
//
// node frame_rate.mjs --tool BIN --module SO --chromium BIN
//                     [--width 1632] [--height 1224] [--seconds 4]
// Prints the proxy frames shown per second while the page moves the pointer
// at up to 60 Hz, the pointer-to-frame latency (from a pointer event to the
// frame that shows the light where that event put it: median and 90th
// percentile), the request timings, and the time from the end of the drag to
// the full-resolution image.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { rectanglePng } from './layer_png.mjs';
import { startPreview, stopPreview } from './preview_process.mjs';

let args;
try {
  ({ values: args } = parseArgs({
    options: {
      tool: { type: 'string' },
      module: { type: 'string' },
      chromium: { type: 'string' },
      width: { type: 'string', default: '1632' },
      height: { type: 'string', default: '1224' },
      seconds: { type: 'string', default: '4' },
      help: { type: 'boolean', short: 'h' },
    },
  }));
} catch (error) {
  console.error(`frame_rate.mjs: ${error.message} (see --help)`);
  process.exit(2);
}
if (args.help) {
  console.log(`Usage: node frame_rate.mjs --tool BIN --module SO --chromium BIN
                          [--width 1632] [--height 1224] [--seconds 4]
Drags the light in headless Chromium over a layer of the given size and prints
the proxy frames shown per second, the pointer-to-frame latency (median and
90th percentile), the request timings and the time from the end of the drag
to the full-resolution image.`);
  process.exit(0);
}
for (const name of ['tool', 'module', 'chromium']) {
  if (!args[name]) {
    console.error(`frame_rate.mjs: --${name} is needed (see --help)`);
    process.exit(2);
  }
}
const W = Number(args.width), H = Number(args.height), seconds = Number(args.seconds);

const work = mkdtempSync(join(tmpdir(), 'preview-rate-'));
const input = join(work, 'layer.png');
const rect = { left: W >> 2, top: H >> 2, right: (3 * W) >> 2, bottom: (3 * H) >> 2 };
writeFileSync(input, rectanglePng(W, H, rect, [60, 160, 220, 255]));
const { server, url } = await startPreview(args.tool, input, args.module);
const browser = await chromium.launch({ executablePath: args.chromium, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('#render')?.dataset.downsample === '1');
  await page.evaluate(() => {
    window.shown = [];
    window.requested = {}; // seq -> the light it asked for
    new MutationObserver(() => {
      const img = document.querySelector('#render');
      window.shown.push({ at: performance.now(), downsample: Number(img.dataset.downsample), seq: Number(img.dataset.seq) });
    }).observe(document.querySelector('#stage'), { attributes: true, attributeFilter: ['data-shown-seq'] });
    const fetchOriginal = window.fetch;
    window.fetch = (url, options) => {
      if (url === '/api/render') {
        const body = JSON.parse(options.body);
        window.requested[body.seq] = JSON.stringify(body.values['Light Source']);
      }
      return fetchOriginal(url, options);
    };
  });
  const layer = await page.locator('#layer-box').boundingBox();
  const handle = await page.locator('#light-handle').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  // The pointer moves are made in the page at 60 Hz, so that the rate of
  // remote input events does not limit what is measured.
  const { start, released, moves, moveLog } = await page.evaluate(
    ({ box, seconds }) =>
      new Promise((resolve) => {
        const stage = document.querySelector('#stage');
        const field = (axis) => Number(document.querySelector(`[aria-label="Light Source ${axis}"]`).value);
        const start = performance.now();
        const moveLog = []; // when each pointer event came, and the light it set
        let moves = 0;
        const timer = setInterval(() => {
          const t = (performance.now() - start) / 1000;
          if (t >= seconds) {
            clearInterval(timer);
            resolve({ start, released: performance.now(), moves, moveLog });
            return;
          }
          moves++;
          const angle = (t / seconds) * 2 * Math.PI;
          const at = performance.now();
          stage.dispatchEvent(new PointerEvent('pointermove', {
            bubbles: true,
            pointerId: 1,
            clientX: box.x + box.width * (0.5 + 0.45 * Math.cos(angle)),
            clientY: box.y + box.height * (0.5 + 0.45 * Math.sin(angle)),
          }));
          moveLog.push({ at, light: JSON.stringify({ x: field('x'), y: field('y') }) });
        }, 1000 / 60);
      }),
    { box: layer, seconds },
  );
  await page.mouse.up();
  await page.waitForFunction((t) => window.shown.some((s) => s.at > t && s.downsample === 1), released, { timeout: 60000 });
  const shown = await page.evaluate(() => window.shown);
  const requested = await page.evaluate(() => window.requested);
  const timing = await page.evaluate((t0) => performance.getEntriesByType('resource')
    .filter((e) => e.name.endsWith('/api/render') && e.startTime >= t0)
    .map((e) => ({ start: e.startTime, end: e.responseEnd, fetch: e.responseEnd - e.startTime, wait: e.responseStart - e.requestStart })), start);
  const gaps = timing.slice(1).map((t, i) => t.start - timing[i].end);
  const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  console.log(`pointer moves ${moves}, requests ${timing.length}, median fetch ${median(timing.map((t) => t.fetch)).toFixed(1)} ms, median server wait ${median(timing.map((t) => t.wait)).toFixed(1)} ms, median gap to the next request ${median(gaps).toFixed(1)} ms`);
  const proxies = shown.filter((s) => s.downsample > 1 && s.at <= released);
  // Pointer-to-frame: from the first pointer event that put the light where
  // a shown proxy frame has it, to the moment the frame was shown.
  const firstMoveTo = new Map();
  for (const move of moveLog) if (!firstMoveTo.has(move.light)) firstMoveTo.set(move.light, move.at);
  const latencies = proxies
    .map((s) => s.at - (firstMoveTo.get(requested[s.seq]) ?? NaN))
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
  const percentile = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];
  // The page's own share: from the end of a frame's answer to its showing
  // (decoding and drawing), matched by request order.
  const answers = timing.map((t) => t.end);
  const sorted = (xs) => xs.filter(Number.isFinite).sort((a, b) => a - b);
  const pageShare = sorted(proxies.map((s) => {
    const end = answers.filter((e) => e <= s.at).at(-1);
    return end === undefined ? NaN : s.at - end;
  }));
  console.log(`pointer-to-frame latency over ${latencies.length} frames: median ${percentile(latencies, 0.5).toFixed(1)} ms, ` +
    `p90 ${percentile(latencies, 0.9).toFixed(1)} ms; from an answer's end to its frame: median ` +
    `${percentile(pageShare, 0.5).toFixed(1)} ms`);
  const full = shown.find((s) => s.at > released && s.downsample === 1);
  const used = {};
  for (const p of proxies) used[`1/${p.downsample}`] = (used[`1/${p.downsample}`] ?? 0) + 1;
  console.log(`layer ${W} x ${H}, proxies ${JSON.stringify(used)}: ${proxies.length} proxy frames in ${((released - start) / 1000).toFixed(2)} s = ` +
    `${(proxies.length / ((released - start) / 1000)).toFixed(1)} frames/s; full resolution ${Math.round(full.at - released)} ms after release`);
} finally {
  await browser.close();
  await stopPreview(server);
  rmSync(work, { recursive: true, force: true });
}
