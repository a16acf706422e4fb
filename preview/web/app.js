// app.js - the preview page: loads the controls, builds the panel, the
// stage and the view tools (and for a shot the timeline), and re-renders on
// every change. The values on show live here; the panel, the stage and the
// shown commands follow them. A value the server refuses is not kept: its
// message shows, and the values (and a shot's keys) go back to those of the
// picture on show, so that the picture, the panel, the commands and Save
// agree. A change made before it whose render had no answer yet is kept, and
// rendered again.

import * as api from './api.js';
import { ControlPanel } from './controls.js';
import { RenderLoop } from './render_loop.js';
import { ShotView } from './shot_view.js';
import { Stage } from './stage.js';

const PROXY_PIXELS = 300000; // a proxy frame has about this many pixels at most
const COMMAND_DELAY_MS = 150; // the shown commands follow changes after this pause

const $ = (selector) => document.querySelector(selector);

function showMessage(text) {
  const box = $('#message');
  box.textContent = text;
  box.hidden = !text;
}

// The note under the message: a shadow that the opaque layer hides, with
// the button that turns on the control giving it room.
function showHiddenShadow(hiddenShadow, values, shown) {
  const box = $('#note');
  if (!hiddenShadow || !shown) {
    box.hidden = true;
    return;
  }
  $('#note-text').textContent = hiddenShadow.note;
  $('#note-resize').hidden = values[hiddenShadow.control] === true;
  box.hidden = false;
}

function setStatus(text) {
  $('#status').textContent = text;
}

// The commands in the footer follow every change.
class CommandView {
  // state(): what the request carries ({values}, for a shot with its keys).
  constructor(state, saveName) {
    this.state = state;
    this.saveName = saveName;
    this.asked = 0;
    this.timer = undefined;
    this.box = $('#commands');
  }

  // Fetches the commands now; resolves once they are on show.
  async refresh() {
    clearTimeout(this.timer);
    const asked = ++this.asked;
    this.box.dataset.current = 'false';
    const { command, previewCommand } = await api.command(this.state(), this.saveName());
    if (asked !== this.asked) return null; // a newer change is on its way
    $('#command').value = command;
    $('#preview-command').value = previewCommand;
    this.box.dataset.current = 'true';
    return command;
  }

  // After a change: the shown commands are out of date until refreshed, and
  // an answer on its way for the state before the change is not shown. In
  // the middle of a drag or slide (`refresh` false) they are asked for when
  // it ends.
  changed({ refresh = true } = {}) {
    this.asked++;
    this.box.dataset.current = 'false';
    clearTimeout(this.timer);
    if (!refresh) return;
    this.timer = setTimeout(() => this.refresh().catch((error) => showMessage(error.message)), COMMAND_DELAY_MS);
  }
}

function setUpSave(state, defaultName, commands) {
  const field = $('#save-name');
  field.value = defaultName;
  field.addEventListener('input', () => commands.changed());
  $('#save-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = field.value.trim();
    setStatus('saving…');
    try {
      let saved;
      try {
        saved = await api.save(state(), name, false);
      } catch (error) {
        if (!(error instanceof api.ApiError && error.status === 409 && error.body.exists)) throw error;
        if (!window.confirm(`${name} already exists in the input's folder. Replace it?`)) {
          setStatus('not saved');
          return;
        }
        saved = await api.save(state(), name, true);
      }
      setStatus([`saved ${saved.path}`, ...(saved.notes ?? [])].join('; '));
      showMessage('');
    } catch (error) {
      setStatus('');
      showMessage(`Save failed: ${error.message}`);
    }
  });
}

// The view tools; `frameOf()` gives the shot's frame on show (undefined for
// a still), whose layer Before shows. Returns {frameChanged()}, to call when
// the playhead has stopped on another frame.
function setUpViewTools(stage, frameOf) {
  const zoomButtons = { fit: $('#zoom-fit'), '1:1': $('#zoom-actual') };
  for (const [zoom, button] of Object.entries(zoomButtons)) {
    button.addEventListener('click', () => {
      stage.setZoom(zoom);
      for (const [other, b] of Object.entries(zoomButtons)) b.setAttribute('aria-pressed', String(other === zoom));
    });
  }
  $('#light-marker').addEventListener('click', () => zoomButtons.fit.click());

  const backdrop = $('#backdrop');
  const colour = $('#backdrop-color');
  const applyBackdrop = () => {
    colour.hidden = backdrop.value !== 'color';
    for (const node of [$('#output-box'), $('#before')]) {
      node.classList.remove('backdrop-checker', 'backdrop-white', 'backdrop-black', 'backdrop-color');
      node.classList.add(`backdrop-${backdrop.value}`);
      node.style.setProperty('--backdrop', colour.value);
    }
  };
  backdrop.addEventListener('change', applyBackdrop);
  colour.addEventListener('input', applyBackdrop);

  const toggle = $('#before-after');
  let layerLoaded;
  let loadedFrame;
  const showBefore = async (on) => {
    toggle.setAttribute('aria-pressed', String(on));
    const frame = frameOf();
    if (on && (!layerLoaded || loadedFrame !== frame)) {
      loadedFrame = frame;
      layerLoaded = api.layer(frame).then((blob) => {
        const before = $('#before');
        if (before.src) URL.revokeObjectURL(before.src);
        before.src = URL.createObjectURL(blob);
        return before.decode();
      });
    }
    try {
      if (on) await layerLoaded;
    } catch (error) {
      layerLoaded = undefined;
      showMessage(`Could not load the layer: ${error.message}`);
      return;
    }
    if (toggle.getAttribute('aria-pressed') === String(on)) stage.showBefore(on);
  };
  toggle.addEventListener('click', () => showBefore(toggle.getAttribute('aria-pressed') !== 'true'));
  document.addEventListener('keydown', (event) => {
    // B alone: Ctrl+B and the like belong to the browser.
    if (event.key !== 'b' || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target.closest('input, select, textarea')) return;
    toggle.click();
  });
  return {
    frameChanged() {
      if (toggle.getAttribute('aria-pressed') === 'true') showBefore(true);
    },
  };
}

async function main() {
  let doc;
  try {
    doc = await api.fetchControls();
  } catch (error) {
    showMessage(`Could not load the controls: ${error.message}`);
    return;
  }
  const { width, height } = doc.layer;
  $('#input-name').textContent = `${doc.input} · ${width} × ${height}`;

  const values = Object.fromEntries(doc.controls.map((control) => [control.key, control.value]));
  const point = doc.controls.find((control) => control.type === 'point');
  const proxyDownsample = Math.max(1, Math.ceil(Math.sqrt((width * height) / PROXY_PIXELS)));
  let shot = null; // the ShotView, for a shot
  const state = () => (shot ? shot.state() : { values });
  const commands = new CommandView(state, () => $('#save-name').value.trim());

  // What the picture on show was rendered from: the last state the server
  // took.
  let lastGood = structuredClone(state());
  const sameValue = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  // The light on the stage follows the values, except while it is being
  // dragged (the stage leads then) or animated (refreshStates places it at
  // the frame on show).
  function lightToStage(from = values) {
    if (!point || stage.dragging || shot?.keys.animated(point.key)) return;
    if (!sameValue(stage.light, from[point.key])) stage.setLight(from[point.key]);
  }

  // Back to `to` (a state as state() gives it) after a value was refused.
  function restore(to) {
    let supervised = false;
    for (const [key, value] of Object.entries(to.values)) {
      if (sameValue(values[key], value)) continue;
      values[key] = structuredClone(value);
      panel.show(key, value);
      supervised ||= Boolean(doc.controls.find((c) => c.key === key)?.supervised);
    }
    if (shot && to.keys) shot.restoreKeys(to.keys);
    lightToStage();
    if (supervised || shot) refreshStates();
    commands.changed();
  }

  // The render that follows a refusal, whose picture leaves its message on
  // show.
  let afterRefusal;

  const loop = new RenderLoop({
    proxyDownsample,
    onRequest(seq) {
      // The newest request: its answer is what the page waits for.
      document.body.dataset.requestedSeq = String(seq);
    },
    onImage(image, meta) {
      lastGood = structuredClone(meta.state);
      stage.showImage(image, meta);
      shot?.shown(meta.frame);
      lightToStage(meta.state.values);
      if (meta.seq !== afterRefusal) showMessage('');
      showHiddenShadow(doc.hiddenShadow, values, meta.shadowHidden);
      const kind = meta.downsample > 1 ? `proxy 1/${meta.downsample}` : 'full resolution';
      setStatus(`${kind} · ${meta.width} × ${meta.height} · ${Math.round(meta.milliseconds)} ms`);
    },
    onError(message, { status, base }) {
      showMessage(message);
      if (status !== 400) {
        lightToStage(); // a render too large, say: the values stand
      } else if (base) {
        // Refused with an earlier change still on its way (a slow render):
        // that change stands, and is rendered now.
        restore(base);
        afterRefusal = loop.final(state());
      } else {
        restore(lastGood);
      }
    },
  });

  // Enabled states follow the module's control-state update, which the
  // server runs when a supervised control changes. In a shot the same
  // answer gives the values the animated controls take at the frame on
  // show, which the panel and the handle then show (but for a control being
  // dragged or slid, which shows what the pointer does). One question at a
  // time: a change meanwhile asks again when the answer is in.
  let statesAsked = 0;
  let statesInFlight = false;
  let statesAgain = false;
  let gesture = null; // the control in the middle of a drag or slide
  async function refreshStates() {
    if (statesInFlight) {
      statesAgain = true;
      return;
    }
    statesInFlight = true;
    const asked = ++statesAsked;
    try {
      const fresh = await api.controlsFor(state());
      if (asked !== statesAsked) return;
      panel.setStates(fresh.controls);
      if (point) stage.setLightEnabled(panel.isEnabled(point.key));
      if (shot && !statesAgain) {
        for (const control of fresh.controls) {
          if (!shot.keys.animated(control.key) || control.key === gesture) continue;
          values[control.key] = control.value;
          if (!panel.editing(control.key)) panel.show(control.key, control.value);
          if (point && control.key === point.key) stage.setLight(control.value);
        }
      }
    } catch (error) {
      showMessage(error.message);
    } finally {
      statesInFlight = false;
      if (statesAgain) {
        statesAgain = false;
        refreshStates();
      }
    }
  }

  // Every change, from the panel or the stage, goes through here.
  // A light typed into the panel moves the handle once the server has taken
  // it, so that a refused one leaves the view as it is.
  function changed(key, value, { interactive }) {
    values[key] = value;
    gesture = interactive ? key : null;
    const keyed = shot?.change(key, value) ?? false;
    if (interactive) loop.interactive(state());
    else loop.final(state());
    const control = doc.controls.find((c) => c.key === key);
    if ((control?.supervised || keyed) && !interactive) refreshStates();
    commands.changed({ refresh: !interactive });
  }

  const panel = new ControlPanel($('#controls'), doc.controls, values, changed, {
    onAnimate: doc.shot ? (key, on) => shot.animate(key, on) : undefined,
  });
  const stage = new Stage($('#viewport'), {
    layerWidth: width,
    layerHeight: height,
    onLight(light, options) {
      if (!point) return;
      panel.show(point.key, light);
      changed(point.key, { ...light }, options);
    },
  });
  if (point) {
    stage.setLight(values[point.key]);
    stage.setLightEnabled(point.enabled);
  } else {
    $('#light-handle').hidden = true;
  }

  setUpSave(state, doc.saveName, commands);
  const viewTools = setUpViewTools(stage, () => shot?.frame);
  if (doc.shot) {
    shot = new ShotView(doc.shot, doc.keys, {
      controls: doc.controls,
      values,
      panel,
      loop,
      commands,
      showMessage,
      refreshValues: refreshStates,
      frameChanged: () => viewTools.frameChanged(),
      nameForSave: () => $('#save-name').value.trim(),
    });
    document.body.classList.add('shot');
  }

  if (doc.hiddenShadow) {
    const resize = $('#note-resize');
    const control = doc.controls.find((c) => c.key === doc.hiddenShadow.control);
    resize.textContent = control?.label || control?.name || doc.hiddenShadow.control;
    resize.addEventListener('click', () => {
      panel.show(doc.hiddenShadow.control, true);
      changed(doc.hiddenShadow.control, true, { interactive: false });
    });
  }

  $('#copy-command').addEventListener('click', async () => {
    try {
      // A change while the command was asked for: ask for the new one.
      let command = null;
      for (let attempt = 0; command === null && attempt < 5; attempt++) command = await commands.refresh();
      if (command === null) return;
      $('#command').select();
      try {
        await navigator.clipboard.writeText(command);
        setStatus('command copied');
      } catch {
        setStatus('select the command below and copy it');
      }
    } catch (error) {
      showMessage(error.message);
    }
  });

  document.body.dataset.ready = 'true';
  loop.final(state());
  if (shot) refreshStates();
  commands.refresh().catch((error) => showMessage(error.message));
}

main();
