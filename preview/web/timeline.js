// timeline.js - the strip under the picture for a shot: the frame range on a
// ruler, the playhead (dragged to scrub, stepped with the arrow keys), one
// lane per animated control with its keys as diamonds in the control's own
// colour and shape, the buttons for the previous and next key, play and the
// frame counter. It shows what it is told and reports what the user does;
// the page decides what a change means.
//
// Frames are the shot's frame numbers (the list may have gaps): positions on
// the track follow the numbers, and the playhead only stops on frames of the
// list.

import { element } from './controls.js';

// Distinguishable at a glance on the dark panel, in the order controls get
// them; a control's shape goes with its colour, so the lanes differ for
// colour-blind eyes too.
const LANE_STYLES = [
  { colour: '#f0b429', shape: 'diamond' },
  { colour: '#4fc3f7', shape: 'square' },
  { colour: '#ef6f6c', shape: 'circle' },
  { colour: '#7bd88f', shape: 'triangle' },
  { colour: '#c792ea', shape: 'diamond' },
  { colour: '#ff9e64', shape: 'square' },
  { colour: '#e4e4e4', shape: 'circle' },
  { colour: '#2ec4b6', shape: 'triangle' },
  { colour: '#f78fb3', shape: 'diamond' },
];

// Whether a key press belongs to a field being typed in.
export function typing(event) {
  return Boolean(event.target.closest?.('input, select, textarea'));
}

export class Timeline {
  // frames: the shot's frame numbers in order; controls: [{key, name}] in
  // the panel's order (for the lanes' styles); callbacks:
  //   onFrame(frame, {interactive})  the playhead moved (interactive while dragged)
  //   onSelectKey(key | null)        a key was chosen ({control, frame})
  //   onDeleteKey(key)               the chosen key is to go
  //   onPlay()                       play or stop
  constructor(root, { frames, controls, onFrame, onSelectKey, onDeleteKey, onPlay }) {
    this.root = root;
    this.frames = [...frames];
    this.first = this.frames[0];
    this.last = this.frames.at(-1);
    this.onFrame = onFrame;
    this.onSelectKey = onSelectKey;
    this.onDeleteKey = onDeleteKey;
    this.onPlay = onPlay;
    this.styles = new Map(controls.map((c, i) => [c.key, LANE_STYLES[i % LANE_STYLES.length]]));
    this.names = new Map(controls.map((c) => [c.key, c.name || c.key]));
    this.frame = this.first;
    this.selected = null;
    this.keys = null;
    this.drag = null;

    this.track = root.querySelector('#track');
    this.lanes = root.querySelector('#lanes');
    this.laneNames = root.querySelector('#lane-list');
    this.playhead = root.querySelector('#playhead');
    this.counter = root.querySelector('#frame-counter');
    this.deleteButton = root.querySelector('#delete-key');
    this.playButton = root.querySelector('#play');
    this.buildRuler();
    this.listen();
    this.track.setAttribute('aria-valuemin', String(this.first));
    this.track.setAttribute('aria-valuemax', String(this.last));
    root.hidden = false;
    this.setFrame(this.first);
  }

  // 0..1 along the track for a frame number.
  fraction(frame) {
    return this.last === this.first ? 0.5 : (frame - this.first) / (this.last - this.first);
  }

  // The frame of the list nearest a point on the screen.
  frameAt(clientX) {
    const box = this.track.getBoundingClientRect();
    const t = Math.min(1, Math.max(0, (clientX - box.left) / Math.max(1, box.width)));
    const wanted = this.first + t * (this.last - this.first);
    let best = this.frames[0];
    for (const f of this.frames) if (Math.abs(f - wanted) < Math.abs(best - wanted)) best = f;
    return best;
  }

  // The frame `steps` places along the list from the one on show, held at
  // the ends.
  stepFrame(steps) {
    const index = this.frames.indexOf(this.frame);
    return this.frames[Math.min(this.frames.length - 1, Math.max(0, index + steps))];
  }

  buildRuler() {
    const ruler = this.root.querySelector('#ruler');
    ruler.replaceChildren();
    // About one label per 80 pixels of a wide window, at round numbers.
    const span = Math.max(1, this.last - this.first);
    const rough = span / 12;
    const step = [1, 2, 5, 10, 12, 24, 25, 50, 100, 200, 250, 500, 1000].find((s) => s >= rough) ?? Math.ceil(rough);
    const marks = new Set([this.first, this.last]);
    for (let f = Math.ceil(this.first / step) * step; f < this.last; f += step) marks.add(f);
    for (const f of [...marks].sort((a, b) => a - b)) {
      const tick = element('span', { class: 'tick', text: String(f) });
      tick.style.left = `${this.fraction(f) * 100}%`;
      if (f === this.last && f !== this.first) tick.classList.add('end');
      ruler.append(tick);
    }
  }

  // Moves the playhead and the counter (the page has shown or asked for
  // that frame).
  setFrame(frame) {
    this.frame = frame;
    this.playhead.style.left = `${this.fraction(frame) * 100}%`;
    const index = this.frames.indexOf(frame);
    this.counter.textContent = `${frame}  (${index + 1} of ${this.frames.length})`;
    this.counter.dataset.frame = String(frame);
    this.track.setAttribute('aria-valuenow', String(frame));
    this.track.setAttribute('aria-valuetext', `frame ${frame}`);
    this.root.querySelector('#prev-key').disabled = this.keys?.step(frame, -1) === undefined;
    this.root.querySelector('#next-key').disabled = this.keys?.step(frame, 1) === undefined;
    for (const node of this.lanes.querySelectorAll('.key'))
      node.classList.toggle('current', Number(node.dataset.frame) === frame);
  }

  setPlaying(playing) {
    this.playButton.setAttribute('aria-pressed', String(playing));
    this.playButton.textContent = playing ? '❚❚' : '▶';
    this.playButton.title = playing ? 'Stop (Space)' : 'Play from proxies at the shot\'s rate (Space)';
  }

  // Draws the lanes of `keys` (a Keys); the chosen key stays chosen while
  // it exists.
  setKeys(keys) {
    this.keys = keys;
    if (this.selected && !keys.at(this.selected.control, this.selected.frame)) this.selected = null;
    const controls = [...this.styles.keys()].filter((c) => keys.animated(c));
    this.lanes.replaceChildren();
    this.laneNames.replaceChildren();
    for (const control of controls) {
      const style = this.styles.get(control);
      const name = this.names.get(control);
      const swatch = element('span', { class: `swatch ${style.shape}` });
      swatch.style.setProperty('--lane', style.colour);
      this.laneNames.append(element('div', { class: 'lane-name', title: name }, [swatch, name]));
      const lane = element('div', { class: 'lane', 'data-control': control });
      for (const key of keys.of(control)) {
        const node = element('button', {
          type: 'button',
          class: `key ${style.shape}`,
          'data-control': control,
          'data-frame': String(key.frame),
          'aria-label': `${name} key at frame ${key.frame}`,
          title: `${name} key at frame ${key.frame} (click to choose it, Delete to remove it)`,
        });
        node.style.left = `${this.fraction(key.frame) * 100}%`;
        node.style.setProperty('--lane', style.colour);
        if (this.selected?.control === control && this.selected.frame === key.frame) node.classList.add('selected');
        lane.append(node);
      }
      this.lanes.append(lane);
    }
    this.root.querySelector('#no-keys').hidden = controls.length > 0;
    this.deleteButton.disabled = !this.selected;
    this.setFrame(this.frame);
  }

  select(key) {
    this.selected = key;
    for (const node of this.lanes.querySelectorAll('.key'))
      node.classList.toggle('selected', Boolean(key) && node.dataset.control === key.control && Number(node.dataset.frame) === key.frame);
    this.deleteButton.disabled = !key;
    this.onSelectKey(key);
  }

  listen() {
    this.track.addEventListener('pointerdown', (event) => {
      if (event.button !== 0) return;
      const keyNode = event.target.closest('.key');
      if (keyNode) {
        // A key: chosen, and the playhead goes to it.
        event.preventDefault();
        const key = { control: keyNode.dataset.control, frame: Number(keyNode.dataset.frame) };
        this.select(key);
        this.track.focus();
        if (key.frame !== this.frame) this.onFrame(key.frame, { interactive: false });
        return;
      }
      event.preventDefault();
      this.track.focus();
      this.track.setPointerCapture(event.pointerId);
      this.drag = { pointerId: event.pointerId, moved: false };
      const frame = this.frameAt(event.clientX);
      if (frame !== this.frame) {
        this.drag.moved = true;
        this.onFrame(frame, { interactive: true });
      }
    });
    this.track.addEventListener('pointermove', (event) => {
      if (!this.drag || event.pointerId !== this.drag.pointerId) return;
      const frame = this.frameAt(event.clientX);
      if (frame === this.frame) return;
      this.drag.moved = true;
      this.onFrame(frame, { interactive: true });
    });
    const end = (event) => {
      if (!this.drag || event.pointerId !== this.drag.pointerId) return;
      const { moved } = this.drag;
      this.drag = null;
      if (moved) this.onFrame(this.frame, { interactive: false });
    };
    this.track.addEventListener('pointerup', end);
    this.track.addEventListener('pointercancel', end);

    this.track.addEventListener('keydown', (event) => {
      const to = {
        ArrowLeft: () => this.stepFrame(event.shiftKey ? -10 : -1),
        ArrowRight: () => this.stepFrame(event.shiftKey ? 10 : 1),
        Home: () => this.first,
        End: () => this.last,
      }[event.key]?.();
      if (to === undefined) return;
      event.preventDefault();
      if (to !== this.frame) this.onFrame(to, { interactive: false });
    });

    const stepKey = (direction) => {
      const to = this.keys?.step(this.frame, direction);
      if (to !== undefined) this.onFrame(to, { interactive: false });
    };
    this.root.querySelector('#prev-key').addEventListener('click', () => stepKey(-1));
    this.root.querySelector('#next-key').addEventListener('click', () => stepKey(1));
    this.playButton.addEventListener('click', () => this.onPlay());
    this.deleteButton.addEventListener('click', () => {
      if (this.selected) this.onDeleteKey(this.selected);
    });
    document.addEventListener('keydown', (event) => {
      if (typing(event) || event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.key === 'j' || event.key === 'k') {
        event.preventDefault();
        stepKey(event.key === 'j' ? -1 : 1);
      } else if (event.key === ' ' && !event.target.closest?.('button')) {
        event.preventDefault();
        this.onPlay();
      } else if ((event.key === 'Delete' || event.key === 'Backspace') && this.selected) {
        event.preventDefault();
        this.onDeleteKey(this.selected);
      }
    });
  }
}
