// render_loop.js - schedules renders so that the picture keeps up with the
// pointer and never goes back in time.
//
// While a drag or slide is under way, at most one proxy render is in flight;
// changes that arrive meanwhile are folded into one follow-up request with
// the latest values. When the gesture ends, a full-resolution render is sent
// and every unfinished request is abandoned. Every request carries a rising
// number, and an answer (image or error) is shown only if its number is
// above that of the answer on show.

import * as api from './api.js';

export class RenderLoop {
  constructor({ proxyDownsample, onRequest, onImage, onError }) {
    this.proxyDownsample = proxyDownsample;
    this.onRequest = onRequest;
    this.onImage = onImage;
    this.onError = onError;
    this.client = globalThis.crypto?.randomUUID?.() ?? String(Math.random()).slice(2);
    this.seq = 0;
    this.shownSeq = 0;
    this.proxy = null; // {seq, controller} of the proxy render in flight
    this.finals = new Map(); // seq -> controller of full renders in flight
    this.pending = null; // values waiting for the proxy in flight
  }

  // A change during a gesture: render a proxy now, or as soon as the one in
  // flight returns.
  interactive(values) {
    this.abandonFinals();
    if (this.proxy) {
      this.pending = structuredClone(values);
      return;
    }
    this.sendProxy(structuredClone(values));
  }

  // The gesture ended (or a single change): render at full resolution.
  final(values) {
    this.pending = null;
    if (this.proxy) {
      this.proxy.controller.abort();
      this.proxy = null;
    }
    this.abandonFinals();
    const seq = ++this.seq;
    const controller = new AbortController();
    this.finals.set(seq, controller);
    this.send(seq, structuredClone(values), 1, controller).finally(() => this.finals.delete(seq));
  }

  abandonFinals() {
    for (const controller of this.finals.values()) controller.abort();
    this.finals.clear();
  }

  sendProxy(values) {
    const seq = ++this.seq;
    const controller = new AbortController();
    this.proxy = { seq, controller };
    this.send(seq, values, this.proxyDownsample, controller).finally(() => {
      if (this.proxy?.seq !== seq) return; // abandoned by a full render
      this.proxy = null;
      if (this.pending) {
        const next = this.pending;
        this.pending = null;
        this.sendProxy(next);
      }
    });
  }

  // Resolves once the server has answered, so that the next proxy request
  // can start while this image is still being decoded.
  async send(seq, values, downsample, controller) {
    const started = performance.now();
    this.onRequest(seq, downsample);
    // An abandoned request's answer may already be on its way; it is dropped
    // like any answer older than what is on show.
    const stale = () => controller.signal.aborted || seq <= this.shownSeq;
    let result;
    try {
      result = await api.render({ values, downsample, seq, client: this.client }, controller.signal);
    } catch (error) {
      this.failed(seq, error, stale);
      return;
    }
    if (!stale()) this.show(seq, result, started, stale);
  }

  async show(seq, result, started, stale) {
    const url = URL.createObjectURL(result.blob);
    const image = new Image();
    image.src = url;
    try {
      await image.decode();
    } catch (error) {
      URL.revokeObjectURL(url);
      this.failed(seq, error, stale);
      return;
    }
    if (stale()) {
      URL.revokeObjectURL(url);
      return;
    }
    this.shownSeq = seq;
    this.onImage(image, { ...result, seq, url, milliseconds: performance.now() - started });
  }

  failed(seq, error, stale) {
    if (error.name === 'AbortError') return;
    if (error instanceof api.ApiError && error.status === 409) return; // superseded
    if (stale()) return;
    // The error is the newest answer: no older image may replace it.
    this.shownSeq = seq;
    this.onError(error.message);
  }
}
