// keys.js - the keys of a shot's animated controls, as the server takes
// them: for each control, its keys ({frame, value}) in frame order. The page
// never interpolates between them: the server renders a frame from the keys
// with the tool's own code, and tells the values at a frame when asked.

export class Keys {
  // `initial`: {control: [{frame, value}, ...]}, as the controls document
  // gives it.
  constructor(initial = {}) {
    this.byControl = new Map();
    for (const [control, keys] of Object.entries(initial ?? {})) {
      if (!Array.isArray(keys) || keys.length === 0) continue;
      this.byControl.set(control, keys.map((key) => ({ frame: key.frame, value: structuredClone(key.value) })));
      this.byControl.get(control).sort((a, b) => a.frame - b.frame);
    }
  }

  // Whether `control` is animated (has at least one key).
  animated(control) {
    return this.byControl.has(control);
  }

  controls() {
    return [...this.byControl.keys()];
  }

  of(control) {
    return this.byControl.get(control) ?? [];
  }

  // The key of `control` at `frame`, or undefined.
  at(control, frame) {
    return this.of(control).find((key) => key.frame === frame);
  }

  // Sets the key of `control` at `frame` to `value` (adding it, or moving
  // the value of the key already there).
  set(control, frame, value) {
    const keys = this.byControl.get(control) ?? [];
    const existing = keys.find((key) => key.frame === frame);
    if (existing) existing.value = structuredClone(value);
    else {
      keys.push({ frame, value: structuredClone(value) });
      keys.sort((a, b) => a.frame - b.frame);
    }
    this.byControl.set(control, keys);
  }

  // Removes the key of `control` at `frame`; a control left without keys is
  // no longer animated. True if there was such a key.
  remove(control, frame) {
    const keys = this.byControl.get(control);
    const index = keys?.findIndex((key) => key.frame === frame) ?? -1;
    if (index < 0) return false;
    keys.splice(index, 1);
    if (keys.length === 0) this.byControl.delete(control);
    return true;
  }

  // Drops every key of `control`.
  clear(control) {
    this.byControl.delete(control);
  }

  // The nearest key frame of any control before (direction -1) or after
  // (+1) `frame`, or undefined.
  step(frame, direction) {
    let best;
    for (const keys of this.byControl.values())
      for (const { frame: f } of keys)
        if ((direction < 0 ? f < frame : f > frame) && (best === undefined || (direction < 0 ? f > best : f < best)))
          best = f;
    return best;
  }

  // The form the server takes: {control: [{frame, value}, ...]}.
  toJSON() {
    return Object.fromEntries([...this.byControl].map(([control, keys]) => [control, keys.map((key) => ({ ...key }))]));
  }
}
