// shot_view.js - what the page adds for a shot: the frame on show, the keys
// of the animated controls, the timeline, playback and "Render shot". The
// page hands every control change here first; a change to an animated
// control sets its key at the playhead's frame instead of its one value.
//
// The values a control takes between keys are the server's (it interpolates
// with the tool's code): the panel and the light's handle show what the
// controls document answers for the frame on show.

import * as api from './api.js';
import { Keys } from './keys.js';
import { Player } from './playback.js';
import { Timeline } from './timeline.js';

const $ = (selector) => document.querySelector(selector);
const JOB_POLL_MS = 250;

export class ShotView {
  // shot: the controls document's "shot"; keys: its "keys"; page: the
  // page's side ({controls, values, panel, loop, commands, showMessage,
  // refreshValues(), frameChanged(), nameForSave()}): refreshValues asks
  // the server for the values at the frame on show, frameChanged tells the
  // view tools that the playhead stopped on another frame, nameForSave
  // gives the name field's text.
  constructor(shot, keys, page) {
    this.shot = shot;
    this.page = page;
    this.keys = new Keys(keys);
    this.frame = shot.frames[0];
    this.selected = null;
    this.job = null;
    this.player = new Player({
      frames: shot.frames,
      fps: shot.fps,
      onFrame: (frame) => this.showFrame(frame, { interactive: true, playing: true }),
    });
    this.timeline = new Timeline($('#timeline'), {
      frames: shot.frames,
      controls: page.controls,
      onFrame: (frame, options) => {
        if (this.player.playing) this.stop();
        this.showFrame(frame, options);
      },
      onSelectKey: (key) => {
        this.selected = key;
      },
      onDeleteKey: (key) => this.deleteKey(key),
      onPlay: () => (this.player.playing ? this.stop() : this.play()),
    });
    this.timeline.setKeys(this.keys);
    this.showKeyStates();
    $('#render-shot').addEventListener('click', () => this.renderShot());
    $('#cancel-shot').addEventListener('click', () => this.cancelShot());
  }

  // What a render, a save or a command request carries.
  state() {
    return { values: this.page.values, keys: this.keys.toJSON(), frame: this.frame };
  }

  // A change of `control` to `value`; true if it set a key (the control is
  // animated), false if it is the control's one value.
  change(control, value) {
    if (!this.keys.animated(control)) return false;
    this.keys.set(control, this.frame, value);
    this.timeline.setKeys(this.keys);
    this.showKeyStates();
    return true;
  }

  // The animate toggle: on, the control's key at this frame holds its value
  // on show; off, the value on show becomes its one value and its keys go.
  animate(control, on) {
    if (on) this.keys.set(control, this.frame, this.page.values[control]);
    else this.keys.clear(control);
    this.keysChanged();
  }

  // Back to `keys` (as state() gave them) after a key's value was refused;
  // the picture on show was rendered from them, so nothing is rendered.
  restoreKeys(keys) {
    this.keys = new Keys(keys);
    this.timeline.setKeys(this.keys);
    this.showKeyStates();
  }

  deleteKey(key) {
    if (!this.keys.remove(key.control, key.frame)) return;
    this.keysChanged();
  }

  keysChanged() {
    this.timeline.setKeys(this.keys);
    this.showKeyStates();
    this.page.loop.final(this.state());
    this.page.refreshValues();
    this.page.commands.changed();
  }

  showKeyStates() {
    for (const { key } of this.page.controls)
      this.page.panel.setKeyState(key, { animated: this.keys.animated(key), keyHere: Boolean(this.keys.at(key, this.frame)) });
  }

  // Puts the playhead on `frame` and renders it: a proxy while scrubbing or
  // playing, full resolution when the playhead stops.
  showFrame(frame, { interactive, playing = false }) {
    this.frame = frame;
    this.timeline.setFrame(frame);
    this.showKeyStates();
    if (interactive) this.page.loop.interactive(this.state());
    else this.page.loop.final(this.state());
    this.page.refreshValues();
    if (!playing) this.page.commands.changed();
    if (!interactive) this.page.frameChanged();
  }

  play() {
    this.timeline.setPlaying(true);
    this.player.start(this.frame);
    this.showRate();
    this.rateTimer = setInterval(() => this.showRate(), 250);
  }

  stop() {
    const frame = this.player.stop();
    clearInterval(this.rateTimer);
    this.timeline.setPlaying(false);
    // The frame where playback stopped, at full resolution.
    if (frame !== undefined) this.showFrame(frame, { interactive: false });
  }

  // An image came back; `frame` is the one it shows.
  shown(frame) {
    if (frame === undefined) return;
    $('#render').dataset.frame = String(frame);
    if (this.player.playing) {
      this.player.shown(frame);
      this.showRate();
    }
  }

  // The rate while playing; after a stop, the last one measured stays.
  showRate() {
    if (!this.player.playing) return;
    const box = $('#play-rate');
    const rate = this.player.rate();
    if (rate === undefined) {
      box.textContent = `… / ${this.shot.fps} fps`;
      delete box.dataset.fps;
      return;
    }
    box.textContent = `${rate.toFixed(1)} / ${this.shot.fps} fps`;
    box.dataset.fps = rate.toFixed(1);
  }

  // "Render shot": the tool renders every frame, as the command shown does;
  // the bar follows its progress.
  async renderShot() {
    if (this.job) return;
    const bar = $('#shot-progress');
    const status = $('#shot-status');
    const button = $('#render-shot');
    const cancel = $('#cancel-shot');
    button.disabled = true;
    status.textContent = 'starting…';
    let job;
    try {
      job = await this.startJob();
    } catch (error) {
      button.disabled = false;
      status.textContent = '';
      this.page.showMessage(`Render shot failed: ${error.message}`);
      return;
    }
    if (job === null) {
      button.disabled = false;
      status.textContent = 'not rendered';
      return;
    }
    this.job = job;
    bar.hidden = false;
    bar.removeAttribute('value'); // indeterminate until the first count
    cancel.hidden = false;
    status.dataset.state = 'running';
    try {
      for (;;) {
        const progress = await api.shotRenderStatus(this.job);
        if (progress.total > 0) {
          bar.max = progress.total;
          bar.value = progress.done;
        }
        if (progress.state === 'running') {
          status.textContent = `${progress.done} of ${progress.total} frames`;
          await new Promise((resolve) => setTimeout(resolve, JOB_POLL_MS));
          continue;
        }
        status.dataset.state = progress.state;
        if (progress.state === 'done') {
          status.textContent = `${progress.done} frames written to ${progress.output}`;
          status.title = status.textContent;
          status.dataset.output = progress.output;
        } else if (progress.state === 'cancelled') {
          status.textContent = `cancelled: ${progress.done} of ${progress.total} frames written to ${progress.output}`;
        } else {
          status.textContent = 'not rendered';
          this.page.showMessage(`Render shot failed: ${progress.message || 'the tool stopped'}`);
        }
        break;
      }
    } catch (error) {
      status.dataset.state = 'failed';
      status.textContent = '';
      this.page.showMessage(`Render shot failed: ${error.message}`);
    } finally {
      this.job = null;
      button.disabled = false;
      cancel.hidden = true;
    }
  }

  // The job's ID: a new one, or the one already running (which the bar
  // then follows); null when the user chose not to replace the frames there.
  async startJob() {
    // The name field's, when it names frames; else the shot's own name, as
    // the command shown then has it.
    const name = this.page.nameForSave();
    const state = { values: this.page.values, keys: this.keys.toJSON(), ...(/#|%0?\d*d/.test(name) ? { name } : {}) };
    try {
      return (await api.startShotRender(state, false)).job;
    } catch (error) {
      if (!(error instanceof api.ApiError && error.status === 409)) throw error;
      if (error.body.job) return error.body.job;
      if (!error.body.exists) throw error;
      const name = error.body.name ?? 'the frames';
      if (!window.confirm(`${name} already exists beside the input. Replace those frames?`)) return null;
      return (await api.startShotRender(state, true)).job;
    }
  }

  async cancelShot() {
    if (!this.job) return;
    try {
      await api.cancelShotRender(this.job);
    } catch (error) {
      this.page.showMessage(error.message);
    }
  }
}
