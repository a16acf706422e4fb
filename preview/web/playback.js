// playback.js - plays a shot at its frame rate by the clock: at every
// animation frame the frame due now is asked for (as a proxy, through the
// render loop, which folds requests that cannot be sent yet into the
// newest), so a slow render drops frames instead of letting the playback
// fall behind. The rate achieved is the count of new frames shown over the
// last second.

const RATE_WINDOW_MS = 1000;

export class Player {
  // frames: the shot's frame numbers; onFrame(frame) asks for a frame.
  constructor({ frames, fps, onFrame }) {
    this.frames = [...frames];
    this.fps = fps;
    this.onFrame = onFrame;
    this.playing = false;
    this.shownTimes = [];
    this.lastShown = undefined;
    this.asked = undefined;
    this.raf = 0;
  }

  // Plays from `frame` (from the first frame when it is the last one).
  start(frame) {
    if (this.playing) return;
    let index = Math.max(0, this.frames.indexOf(frame));
    if (index === this.frames.length - 1) index = 0;
    this.playing = true;
    this.startIndex = index;
    this.startedAt = performance.now();
    this.shownTimes = [];
    this.lastShown = undefined;
    this.asked = undefined;
    const tick = () => {
      if (!this.playing) return;
      const due = this.due(performance.now());
      if (due !== this.asked) {
        this.asked = due;
        this.onFrame(due);
      }
      this.raf = requestAnimationFrame(tick);
    };
    tick();
  }

  // Stops; returns the frame last asked for.
  stop() {
    this.playing = false;
    cancelAnimationFrame(this.raf);
    return this.asked;
  }

  // The frame the clock says is due at `now`, looping over the shot.
  due(now) {
    const elapsed = Math.max(0, now - this.startedAt) / 1000;
    const index = (this.startIndex + Math.floor(elapsed * this.fps)) % this.frames.length;
    return this.frames[index];
  }

  // The page showed `frame` while playing.
  shown(frame, now = performance.now()) {
    if (!this.playing || frame === this.lastShown) return;
    this.lastShown = frame;
    this.shownTimes.push(now);
    while (this.shownTimes.length && this.shownTimes[0] < now - RATE_WINDOW_MS) this.shownTimes.shift();
  }

  // New frames shown per second over the last second (or since the start,
  // when that is shorter); undefined before the first frame.
  rate(now = performance.now()) {
    if (!this.shownTimes.length) return undefined;
    const window = Math.min(RATE_WINDOW_MS, now - this.startedAt);
    if (window <= 0) return undefined;
    const count = this.shownTimes.filter((t) => t >= now - RATE_WINDOW_MS).length;
    return (count * 1000) / window;
  }
}
