// stage.js - the picture: the render over a chosen backdrop, the output
// buffer's (possibly grown) bounds, the layer's own place, the light handle
// that the user drags, and a marker on the edge of the view for a light that
// lies outside it.
//
// Everything is placed in the layer's pixel coordinates: a render at 1/N
// whose origin is (ox, oy) covers the layer rectangle from (-ox·N, -oy·N) with
// N times its pixel size. In "fit" mode the view box (the part of that plane
// on screen) holds the layer with a margin, the output and the light; in
// "1:1" mode one layer pixel is one CSS pixel, centred on the layer. The view
// changes only between gestures, so the picture never shifts under the
// pointer; a light dragged out of the view shows as the edge marker, and the
// view takes it in when the drag ends.

const MARGIN = 0.08; // of the layer's larger side, around the layer
const HANDLE_ROOM = 16; // CSS pixels kept around the light inside the view
const MARKER_INSET = 14; // CSS pixels between the edge marker and the view's edge

export class Stage {
  // onLight(point, {interactive}) reports the light moved to `point`.
  constructor(viewport, { layerWidth, layerHeight, onLight }) {
    this.viewport = viewport;
    this.stage = viewport.querySelector('#stage');
    this.outputBox = viewport.querySelector('#output-box');
    this.layerBox = viewport.querySelector('#layer-box');
    this.before = viewport.querySelector('#before');
    this.handle = viewport.querySelector('#light-handle');
    this.marker = viewport.querySelector('#light-marker');
    this.layer = { width: layerWidth, height: layerHeight };
    this.onLight = onLight;
    this.output = { x: 0, y: 0, width: layerWidth, height: layerHeight };
    this.light = { x: 0, y: 0 };
    this.lightEnabled = true;
    this.zoom = 'fit';
    this.drag = null; // {pointerId, offset: {x, y}, moved}
    this.view = this.viewFor();
    this.listen();
    new ResizeObserver(() => this.refit()).observe(viewport);
    this.layout();
  }

  // The part of the layer plane to show in "fit" mode.
  viewFor() {
    const pad = MARGIN * Math.max(this.layer.width, this.layer.height);
    let left = Math.min(-pad, this.output.x);
    let top = Math.min(-pad, this.output.y);
    let right = Math.max(this.layer.width + pad, this.output.x + this.output.width);
    let bottom = Math.max(this.layer.height + pad, this.output.y + this.output.height);
    // The light, with room for its handle: in layer pixels that room depends
    // on the scale, which depends on the view; two rounds settle it.
    for (let round = 0; round < 2; round++) {
      const { clientWidth, clientHeight } = this.viewport;
      const scale = Math.max(1e-9, Math.min(clientWidth / (right - left), clientHeight / (bottom - top)));
      const room = HANDLE_ROOM / scale;
      left = Math.min(left, this.light.x - room);
      top = Math.min(top, this.light.y - room);
      right = Math.max(right, this.light.x + room);
      bottom = Math.max(bottom, this.light.y + room);
    }
    // A little room beyond the output too, so that its edge stays in sight.
    const room = 0.02 * Math.max(right - left, bottom - top);
    return { x: left - room, y: top - room, width: right - left + 2 * room, height: bottom - top + 2 * room };
  }

  // True while the light is being dragged.
  get dragging() {
    return Boolean(this.drag);
  }

  // "fit" or "1:1".
  setZoom(zoom) {
    this.zoom = zoom;
    this.refit();
  }

  // Chooses the view again, unless a drag is under way.
  refit() {
    if (!this.drag) this.view = this.viewFor();
    this.layout();
  }

  layout() {
    const { clientWidth, clientHeight } = this.viewport;
    let view = this.view;
    if (this.zoom === '1:1') {
      this.scale = 1;
      const cx = this.layer.width / 2, cy = this.layer.height / 2;
      view = { x: cx - clientWidth / 2, y: cy - clientHeight / 2, width: clientWidth, height: clientHeight };
    } else {
      this.scale = Math.max(1e-9, Math.min(clientWidth / view.width, clientHeight / view.height));
    }
    this.shown = view;
    const width = view.width * this.scale;
    const height = view.height * this.scale;
    // Kept, so that placing the handle during a drag reads no layout back.
    const left = (clientWidth - width) / 2, top = (clientHeight - height) / 2;
    this.box = { width: clientWidth, height: clientHeight, left, top };
    Object.assign(this.stage.style, {
      width: `${width}px`,
      height: `${height}px`,
      left: `${this.box.left}px`,
      top: `${this.box.top}px`,
    });
    this.stage.dataset.scale = String(this.scale);
    this.place(this.layerBox, { x: 0, y: 0, ...this.layer });
    this.place(this.before, { x: 0, y: 0, ...this.layer });
    this.place(this.outputBox, this.output);
    this.placeHandle();
  }

  // Stage pixels of a rectangle in layer coordinates.
  place(node, rect) {
    Object.assign(node.style, {
      left: `${(rect.x - this.shown.x) * this.scale}px`,
      top: `${(rect.y - this.shown.y) * this.scale}px`,
      width: `${rect.width * this.scale}px`,
      height: `${rect.height * this.scale}px`,
    });
  }

  placeHandle() {
    const x = (this.light.x - this.shown.x) * this.scale;
    const y = (this.light.y - this.shown.y) * this.scale;
    this.handle.style.left = `${x}px`;
    this.handle.style.top = `${y}px`;
    this.handle.setAttribute('aria-valuetext', `${this.light.x}, ${this.light.y}`);
    this.placeMarker();
  }

  // The edge marker: shown where the line from the view's centre to the
  // light leaves the view, pointing at the light.
  placeMarker() {
    const box = this.box;
    const x = box.left + (this.light.x - this.shown.x) * this.scale;
    const y = box.top + (this.light.y - this.shown.y) * this.scale;
    const inside = x >= 0 && y >= 0 && x <= box.width && y <= box.height;
    this.marker.hidden = inside;
    this.handle.classList.toggle('outside', !inside);
    if (inside) return;
    const cx = box.width / 2, cy = box.height / 2;
    const dx = x - cx, dy = y - cy;
    const reach = Math.min(
      dx === 0 ? Infinity : (cx - MARKER_INSET) / Math.abs(dx),
      dy === 0 ? Infinity : (cy - MARKER_INSET) / Math.abs(dy),
    );
    this.marker.style.left = `${cx + dx * reach}px`;
    this.marker.style.top = `${cy + dy * reach}px`;
    this.marker.style.setProperty('--angle', `${Math.atan2(dy, dx)}rad`);
    const text = `Light Source at ${this.light.x}, ${this.light.y}, outside the view`;
    this.marker.title = `${text} (click to show it)`;
    this.marker.setAttribute('aria-label', text);
  }

  // The stage's place on the page is read for each pointer event: it moves
  // without the viewport changing size (a message shown or hidden above a
  // narrow window's picture, a scrolled page).
  toLayer(clientX, clientY) {
    const stage = this.stage.getBoundingClientRect();
    return {
      x: (clientX - stage.left) / this.scale + this.shown.x,
      y: (clientY - stage.top) / this.scale + this.shown.y,
    };
  }

  // Shows the light at `point` (typed, nudged or dragged); the view takes it
  // in when no drag is under way.
  setLight(point) {
    this.light = { x: point.x, y: point.y };
    if (this.drag) this.placeHandle();
    else this.refit();
  }

  setLightEnabled(enabled) {
    this.lightEnabled = enabled;
    this.handle.classList.toggle('disabled', !enabled);
  }

  // Shows the layer itself instead of the render (or the render again).
  showBefore(on) {
    this.before.hidden = !on;
    this.outputBox.classList.toggle('before', on);
  }

  // Shows a render (an ImageData, or a decoded ImageBitmap, closed here);
  // `meta` gives its origin and downsample.
  showImage(image, meta) {
    const canvas = this.outputBox.querySelector('#render');
    if (canvas.width !== image.width || canvas.height !== image.height) {
      canvas.width = image.width;
      canvas.height = image.height;
    }
    const context = canvas.getContext('2d');
    if (image instanceof ImageData) {
      context.putImageData(image, 0, 0);
    } else {
      context.clearRect(0, 0, canvas.width, canvas.height);
      context.drawImage(image, 0, 0);
      image.close();
    }
    canvas.dataset.seq = String(meta.seq);
    canvas.dataset.downsample = String(meta.downsample);
    canvas.dataset.originX = String(meta.originX);
    canvas.dataset.originY = String(meta.originY);
    const n = meta.downsample;
    this.output = { x: -meta.originX * n, y: -meta.originY * n, width: meta.width * n, height: meta.height * n };
    this.stage.dataset.shownSeq = String(meta.seq);
    this.refit();
  }

  listen() {
    const rounded = (point) => ({ x: Math.round(point.x * 10) / 10, y: Math.round(point.y * 10) / 10 });
    this.stage.addEventListener('pointerdown', (event) => {
      if (!this.lightEnabled || event.button !== 0) return;
      event.preventDefault();
      this.stage.setPointerCapture(event.pointerId);
      this.handle.classList.add('dragging');
      const at = this.toLayer(event.clientX, event.clientY);
      if (event.target === this.handle) {
        // Grabbed where it is: the light keeps its place until the pointer
        // moves, and then keeps its distance from the pointer.
        this.drag = { pointerId: event.pointerId, offset: { x: this.light.x - at.x, y: this.light.y - at.y }, moved: false };
        return;
      }
      // Pressed elsewhere: the light jumps to the pointer.
      this.drag = { pointerId: event.pointerId, offset: { x: 0, y: 0 }, moved: true };
      this.setLight(rounded(at));
      this.onLight(this.light, { interactive: true });
    });
    this.stage.addEventListener('pointermove', (event) => {
      if (!this.drag || event.pointerId !== this.drag.pointerId) return;
      const at = this.toLayer(event.clientX, event.clientY);
      const point = rounded({ x: at.x + this.drag.offset.x, y: at.y + this.drag.offset.y });
      if (point.x === this.light.x && point.y === this.light.y) return;
      this.drag.moved = true;
      this.setLight(point);
      this.onLight(this.light, { interactive: true });
    });
    const end = (event) => {
      if (!this.drag || event.pointerId !== this.drag.pointerId) return;
      const { moved } = this.drag;
      this.drag = null;
      this.handle.classList.remove('dragging');
      this.refit();
      // The light where the last move left it; a press without a move
      // changes nothing.
      if (moved) this.onLight(this.light, { interactive: false });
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
    this.marker.addEventListener('click', () => this.setZoom('fit'));
  }
}
