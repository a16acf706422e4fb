// api.js - calls to the preview server's JSON API.

export class ApiError extends Error {
  constructor(status, message, body) {
    super(message);
    this.status = status;
    this.body = body ?? {};
  }
}

async function errorFrom(response) {
  let message = `${response.status} ${response.statusText}`;
  let body;
  try {
    body = await response.json();
    if (body && typeof body.error === 'string') message = body.error;
  } catch {
    // not JSON: keep the status line
  }
  return new ApiError(response.status, message, body);
}

// fetch, with a network failure (the server stopped, say) told in words.
async function request(path, options) {
  try {
    return await fetch(path, options);
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new ApiError(0, 'the preview server does not answer: is penumbrascope preview still running?');
  }
}

async function postJson(path, body, signal) {
  const response = await request(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  if (!response.ok) throw await errorFrom(response);
  return response;
}

// The controls, their defaults and current values, and the layer's size.
export async function fetchControls() {
  const response = await request('/api/controls');
  if (!response.ok) throw await errorFrom(response);
  return response.json();
}

// The same document with the enabled states that `state` leads to
// ({values}, and for a shot {values, keys, frame}: then each control's value
// is the one it takes at that frame).
export async function controlsFor(state) {
  return (await postJson('/api/controls', state)).json();
}

// Renders `values` at 1/downsample; resolves to the image (a PNG blob, or
// with encoding "rgba" the RGBA rows as an ImageData) and where the layer's
// top-left lies in it.
export async function render(request, signal) {
  const response = await postJson('/api/render', request, signal);
  const header = (name) => Number(response.headers.get(name));
  const raw = response.headers.get('Content-Type') === 'application/octet-stream';
  return {
    image: raw
      ? new ImageData(new Uint8ClampedArray(await response.arrayBuffer()), header('X-Width'), header('X-Height'))
      : await response.blob(),
    originX: header('X-Origin-X'),
    originY: header('X-Origin-Y'),
    width: header('X-Width'),
    height: header('X-Height'),
    downsample: header('X-Downsample'),
    // The shot's frame rendered (absent for a still).
    frame: response.headers.has('X-Frame') ? header('X-Frame') : undefined,
    // The layer is opaque everywhere and hid the whole shadow.
    shadowHidden: response.headers.get('X-Shadow-Hidden') === 'true',
    // "render;dur=12.5, scale;dur=80": how long the server rendered and
    // encoded, in ms (the scaling of the layer for a new factor apart).
    serverMilliseconds: Number(/render;dur=([\d.]+)/.exec(response.headers.get('Server-Timing') ?? '')?.[1] ?? NaN),
  };
}

// The layer itself (of a shot's frame `frame`, its first without it), as a
// PNG blob.
export async function layer(frame) {
  const response = await request(frame === undefined ? '/api/layer' : `/api/layer?frame=${encodeURIComponent(frame)}`);
  if (!response.ok) throw await errorFrom(response);
  return response.blob();
}

// Saves the full render of `state` ({values}, for a shot also {keys,
// frame}) as `name` in the input's folder; an existing file is replaced only
// with `replace` (otherwise an ApiError with status 409).
export async function save(state, name, replace) {
  return (await postJson('/api/save', { ...state, name, replace })).json();
}

// The render command and the preview command for `state`.
export async function command(state, name) {
  return (await postJson('/api/command', { ...state, name })).json();
}

// Starts rendering the whole shot with the tool; resolves to {job,
// command}. Frames of that name already there are replaced only with
// `replace` (otherwise an ApiError with status 409 and "exists"); a job
// already running is an ApiError with status 409 and its "job".
export async function startShotRender(state, replace) {
  return (await postJson('/api/shot/render', { ...state, replace })).json();
}

// A shot render's progress: {state, done, total, message, output}.
export async function shotRenderStatus(job) {
  const response = await request(`/api/shot/render/${encodeURIComponent(job)}`);
  if (!response.ok) throw await errorFrom(response);
  return response.json();
}

export async function cancelShotRender(job) {
  await postJson(`/api/shot/render/${encodeURIComponent(job)}/cancel`, {});
}
