// stage.js - the picture: the render over a checkerboard, the output
// buffer's (possibly grown) bounds, the layer's own place, and the light
// handle that the user drags.
//
// Everything is placed in the layer's pixel coordinates: a render at 1/N
// whose origin is (ox, oy) covers the layer rectangle from (-ox·N, -oy·N) with
// N times its pixel size. The view box (the part of that plane on screen) is
// the layer with a margin, widened to hold the output; it changes only
// between gestures so the picture never shifts under the pointer.

const MARGIN = 0.08; // of the layer's larger side, around the layer

export class Stage {
  // onLight(point, {interactive}) reports the light dragged to `point`.
  constructor(viewport, { layerWidth, layerHeight, onLight }) {
    this.viewport = viewport;
    this.stage = viewport.querySelector('#stage');
    this.outputBox = viewport.querySelector('#output-box');
    this.layerBox = viewport.querySelector('#layer-box');
    this.handle = viewport.querySelector('#light-handle');
    this.layer = { width: layerWidth, height: layerHeight };
    this.onLight = onLight;
    this.output = { x: 0, y: 0, width: layerWidth, height: layerHeight };
    this.light = { x: 0, y: 0 };
    this.lightEnabled = true;
    this.dragging = false;
    this.view = this.viewFor(this.output);
    this.listen();
    new ResizeObserver(() => this.layout()).observe(viewport);
    this.layout();
  }

  viewFor(output) {
    const pad = MARGIN * Math.max(this.layer.width, this.layer.height);
    const left = Math.min(-pad, output.x);
    const top = Math.min(-pad, output.y);
    const right = Math.max(this.layer.width + pad, output.x + output.width);
    const bottom = Math.max(this.layer.height + pad, output.y + output.height);
    // A little room beyond the output too, so that its edge stays in sight.
    const room = 0.02 * Math.max(right - left, bottom - top);
    return { x: left - room, y: top - room, width: right - left + 2 * room, height: bottom - top + 2 * room };
  }

  layout() {
    const { clientWidth, clientHeight } = this.viewport;
    const view = this.view;
    this.scale = Math.max(1e-6, Math.min(clientWidth / view.width, clientHeight / view.height));
    const width = view.width * this.scale;
    const height = view.height * this.scale;
    Object.assign(this.stage.style, {
      width: `${width}px`,
      height: `${height}px`,
      left: `${(clientWidth - width) / 2}px`,
      top: `${(clientHeight - height) / 2}px`,
    });
    this.place(this.layerBox, { x: 0, y: 0, ...this.layer });
    this.place(this.outputBox, this.output);
    this.placeHandle();
  }

  // Stage pixels of a rectangle in layer coordinates.
  place(node, rect) {
    Object.assign(node.style, {
      left: `${(rect.x - this.view.x) * this.scale}px`,
      top: `${(rect.y - this.view.y) * this.scale}px`,
      width: `${rect.width * this.scale}px`,
      height: `${rect.height * this.scale}px`,
    });
  }

  placeHandle() {
    this.handle.style.left = `${(this.light.x - this.view.x) * this.scale}px`;
    this.handle.style.top = `${(this.light.y - this.view.y) * this.scale}px`;
    this.handle.setAttribute('aria-valuetext', `${this.light.x}, ${this.light.y}`);
  }

  toLayer(clientX, clientY) {
    const box = this.stage.getBoundingClientRect();
    return {
      x: (clientX - box.left) / this.scale + this.view.x,
      y: (clientY - box.top) / this.scale + this.view.y,
    };
  }

  setLight(point) {
    this.light = { ...point };
    this.placeHandle();
  }

  setLightEnabled(enabled) {
    this.lightEnabled = enabled;
    this.handle.classList.toggle('disabled', !enabled);
  }

  // Shows a decoded render (an ImageBitmap, closed here); `meta` gives its
  // origin and downsample.
  showImage(bitmap, meta) {
    const canvas = this.outputBox.querySelector('#render');
    if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
    }
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    canvas.dataset.seq = String(meta.seq);
    canvas.dataset.downsample = String(meta.downsample);
    canvas.dataset.originX = String(meta.originX);
    canvas.dataset.originY = String(meta.originY);
    const n = meta.downsample;
    this.output = { x: -meta.originX * n, y: -meta.originY * n, width: meta.width * n, height: meta.height * n };
    if (!this.dragging) this.view = this.viewFor(this.output);
    this.stage.dataset.shownSeq = String(meta.seq);
    this.layout();
  }

  listen() {
    const move = (event, interactive) => {
      const point = this.toLayer(event.clientX, event.clientY);
      point.x = Math.round(point.x * 10) / 10;
      point.y = Math.round(point.y * 10) / 10;
      this.setLight(point);
      this.onLight(point, { interactive });
    };
    this.stage.addEventListener('pointerdown', (event) => {
      if (!this.lightEnabled || event.button !== 0) return;
      event.preventDefault();
      this.stage.setPointerCapture(event.pointerId);
      this.dragging = true;
      this.handle.classList.add('dragging');
      move(event, true);
    });
    this.stage.addEventListener('pointermove', (event) => {
      if (this.dragging) move(event, true);
    });
    const end = (event) => {
      if (!this.dragging) return;
      this.dragging = false;
      this.handle.classList.remove('dragging');
      move(event, false);
    };
    this.stage.addEventListener('pointerup', end);
    this.stage.addEventListener('pointercancel', end);
    this.handle.addEventListener('keydown', (event) => {
      const step = event.shiftKey ? 10 : 1;
      const delta = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[event.key];
      if (!delta || !this.lightEnabled) return;
      event.preventDefault();
      this.setLight({ x: this.light.x + delta[0], y: this.light.y + delta[1] });
      this.onLight(this.light, { interactive: false });
    });
  }
}
