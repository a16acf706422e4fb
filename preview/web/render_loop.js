// render_loop.js - schedules renders so that the picture keeps up with the
// pointer and never goes back in time.
//
// While a drag or slide is under way, at most three proxy renders are in
// flight (so that the server renders while the page shows the last answer
// and the next request is already on its way); changes that arrive
// meanwhile are folded into one follow-up request with the latest values.
// When the gesture ends, a full-resolution render is sent and every
// unfinished request is abandoned. A refused full render names the state of
// the full render it abandoned before that one's answer came, so that the
// page can undo the refused change alone. Every request carries a rising
// number, and an answer (image or error) is shown only if its number is
// above that of the answer on show. When proxy answers are too slow for 30
// frames per second, the proxy gets coarser; when they come back quickly,
// finer again (never finer than the starting downsample). A server busy
// with other renders (503) drops a proxy, which the next change replaces,
// and delays a full-resolution render, which is asked for again.

import * as api from './api.js';

const PROXIES_IN_FLIGHT = 3;
const BUSY_RETRY_MS = 250;
const BUSY_RETRIES = 40;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class RenderLoop {
  constructor({ proxyDownsample, onRequest, onImage, onError }) {
    this.finestProxy = proxyDownsample;
    this.coarsestProxy = Math.min(16, proxyDownsample * 3);
    this.proxyDownsample = proxyDownsample;
    this.onRequest = onRequest;
    this.onImage = onImage;
    this.onError = onError;
    this.client = globalThis.crypto?.randomUUID?.() ?? String(Math.random()).slice(2);
    this.seq = 0;
    this.shownSeq = 0;
    this.proxies = new Map(); // seq -> controller of proxy renders in flight
    this.finals = new Map(); // seq -> controller of full renders in flight
    this.unanswered = null; // {seq, state} of the newest full render without an answer yet
    this.pending = null; // values waiting for a proxy render to return
    this.latency = undefined; // smoothed server time of proxy renders, ms
    this.answersSinceChange = 0;
  }

  // A change during a gesture (or a frame of a playback): render a proxy
  // now, or as soon as one in flight returns. `state` is what the render
  // request carries beside its own fields: {values}, for a shot also
  // {keys, frame}.
  interactive(state) {
    this.abandon(this.finals);
    if (this.proxies.size >= PROXIES_IN_FLIGHT) {
      this.pending = structuredClone(state);
      return;
    }
    this.sendProxy(structuredClone(state));
  }

  // The gesture ended (or a single change): render at full resolution.
  // Returns the request's number.
  final(state) {
    this.pending = null;
    this.abandon(this.proxies);
    this.abandon(this.finals);
    const seq = ++this.seq;
    const controller = new AbortController();
    this.finals.set(seq, controller);
    const base = this.unanswered?.state;
    this.unanswered = { seq, state: structuredClone(state) };
    this.send(seq, structuredClone(state), 1, controller, base).finally(() => this.finals.delete(seq));
    return seq;
  }

  // An answer (image or error) to request `seq` has come: full renders up
  // to it have had theirs.
  answered(seq) {
    if (this.unanswered && this.unanswered.seq <= seq) this.unanswered = null;
  }

  // Follows the server's own render time (the part that the proxy's size
  // governs), smoothed; the proxy changes at most every few answers, so
  // that one slow answer does not coarsen it.
  adaptProxy(milliseconds) {
    if (!Number.isFinite(milliseconds)) return;
    this.latency = this.latency === undefined ? milliseconds : 0.75 * this.latency + 0.25 * milliseconds;
    if (++this.answersSinceChange < 4) return;
    // In steps of a quarter, so that a few factors (each scaled once by the
    // server) cover the range.
    const n = this.proxyDownsample;
    if (this.latency > 30 && n < this.coarsestProxy) this.proxyDownsample = Math.min(this.coarsestProxy, Math.ceil(n * 1.25));
    else if (this.latency < 12 && n > this.finestProxy) this.proxyDownsample = Math.max(this.finestProxy, Math.floor(n / 1.25));
    else return;
    this.answersSinceChange = 0;
  }

  abandon(requests) {
    for (const controller of requests.values()) controller.abort();
    requests.clear();
  }

  sendProxy(state) {
    const seq = ++this.seq;
    const controller = new AbortController();
    this.proxies.set(seq, controller);
    this.send(seq, state, this.proxyDownsample, controller).then((serverMilliseconds) => {
      if (!this.proxies.delete(seq)) return; // abandoned by a full render
      this.adaptProxy(serverMilliseconds);
      if (this.pending) {
        const next = this.pending;
        this.pending = null;
        this.sendProxy(next);
      }
    });
  }

  // Resolves once the server has answered (to the time it took), so that the
  // next proxy request can start while this image is still being decoded.
  // Never rejects.
  async send(seq, state, downsample, controller, base) {
    const started = performance.now();
    this.onRequest(seq, downsample);
    // An abandoned request's answer may already be on its way; it is dropped
    // like any answer older than what is on show.
    const stale = () => controller.signal.aborted || seq <= this.shownSeq;
    let result;
    for (let attempt = 0; ; attempt++) {
      try {
        // Proxies come as raw pixels: nothing to encode or decode.
        const encoding = downsample > 1 ? 'rgba' : 'png';
        result = await api.render({ ...state, downsample, seq, client: this.client, encoding }, controller.signal);
        break;
      } catch (error) {
        const busy = error instanceof api.ApiError && error.status === 503;
        if (busy && downsample > 1) return NaN; // the next change asks again
        if (busy && attempt < BUSY_RETRIES && !stale()) {
          await sleep(BUSY_RETRY_MS);
          if (!stale()) continue;
        }
        this.failed(seq, error, state, stale, base);
        return NaN;
      }
    }
    if (!stale()) this.show(seq, result, state, started, stale);
    return result.serverMilliseconds;
  }

  // onImage gets the state the image was rendered from, so that the page
  // knows the last state that gave a picture.
  async show(seq, result, state, started, stale) {
    // Raw pixels (a proxy) are drawn as they are, at once; a PNG is decoded
    // off the main thread first.
    if (result.image instanceof ImageData) {
      this.shownSeq = seq;
      this.answered(seq);
      this.onImage(result.image, { ...result, seq, state, milliseconds: performance.now() - started });
      return;
    }
    let bitmap;
    try {
      bitmap = await createImageBitmap(result.image);
    } catch (error) {
      this.failed(seq, error, state, stale);
      return;
    }
    if (stale()) {
      bitmap.close();
      return;
    }
    this.shownSeq = seq;
    this.answered(seq);
    this.onImage(bitmap, { ...result, seq, state, milliseconds: performance.now() - started });
  }

  // onError gets the message, the answer's status (400: the server refused
  // a value; 0 when it did not answer), the state asked for and, for a full
  // render that abandoned an earlier one still without an answer, that one's
  // state as `base`.
  failed(seq, error, state, stale, base) {
    if (error.name === 'AbortError') return;
    if (error instanceof api.ApiError && error.status === 409) return; // superseded
    if (stale()) return;
    // The error is the newest answer: no older image may replace it.
    this.shownSeq = seq;
    this.answered(seq);
    this.onError(error.message, { status: error instanceof api.ApiError ? error.status : 0, state, base });
  }
}
