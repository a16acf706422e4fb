// app.js - the preview page: loads the controls, builds the panel and the
// stage, and re-renders on every change.

import * as api from './api.js';
import { ControlPanel } from './controls.js';
import { RenderLoop } from './render_loop.js';
import { Stage } from './stage.js';

const PROXY_PIXELS = 300000; // a proxy frame has about this many pixels at most

const $ = (selector) => document.querySelector(selector);

function showMessage(text) {
  const box = $('#message');
  box.textContent = text;
  box.hidden = !text;
}

function setStatus(text) {
  $('#status').textContent = text;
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

  const loop = new RenderLoop({
    proxyDownsample,
    onRequest(seq) {
      // The newest request: its answer is what the page waits for.
      document.body.dataset.requestedSeq = String(seq);
    },
    onImage(image, meta) {
      stage.showImage(image, meta);
      showMessage('');
      const kind = meta.downsample > 1 ? `proxy 1/${meta.downsample}` : 'full resolution';
      setStatus(`${kind} · ${meta.width} × ${meta.height} · ${Math.round(meta.milliseconds)} ms`);
    },
    onError: showMessage,
  });

  // Enabled states follow the module's control-state update, which the
  // server runs when a supervised control changes.
  let statesAsked = 0;
  async function refreshStates() {
    const asked = ++statesAsked;
    try {
      const fresh = await api.controlsFor(values);
      if (asked !== statesAsked) return;
      panel.setStates(fresh.controls);
      if (point) stage.setLightEnabled(panel.isEnabled(point.key));
    } catch (error) {
      showMessage(error.message);
    }
  }

  function changed(key, value, { interactive }) {
    values[key] = value;
    if (interactive) loop.interactive(values);
    else loop.final(values);
    const control = doc.controls.find((c) => c.key === key);
    if (control?.supervised && !interactive) refreshStates();
  }

  const panel = new ControlPanel($('#controls'), doc.controls, values, changed);
  const stage = new Stage($('#viewport'), {
    layerWidth: width,
    layerHeight: height,
    onLight(light, options) {
      if (!point) return;
      panel.show(point.key, light);
      changed(point.key, light, options);
    },
  });
  if (point) {
    stage.setLight(values[point.key]);
    stage.setLightEnabled(point.enabled);
  } else {
    $('#light-handle').hidden = true;
  }

  $('#save').addEventListener('click', async () => {
    setStatus('saving…');
    try {
      const saved = await api.save(values);
      setStatus(`saved ${saved.path}`);
      showMessage('');
    } catch (error) {
      setStatus('');
      showMessage(`Save failed: ${error.message}`);
    }
  });

  $('#copy-command').addEventListener('click', async () => {
    try {
      const { command } = await api.command(values);
      const field = $('#command');
      field.value = command;
      field.hidden = false;
      field.select();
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
  loop.final(values);
}

main();
