// controls.js - builds the control panel from the controls the module
// declares: a slider with a number field for each slider, a colour picker
// with a hex field, a popup for the choices, check boxes with their labels,
// and number fields for the point (which is also dragged on the picture).
// Every row has a button that resets its control to the declared default,
// and a short explanation on hover; in a shot, also an "animate" toggle
// (with it on, a change sets the control's key at the playhead's frame).
// The toggle's diamond is filled where the control has a key at the frame
// on show.
//
// Values are kept in the units the module stores; a percentage slider shows
// its fraction times 100. Disabled controls are greyed out and take no input.

let nextId = 0;

// What each of the effect's controls does, keyed by its name.
const EXPLANATIONS = {
  'Shadow Color': 'The colour of the shadow.',
  Opacity: 'How strong the shadow is: 0 % shows none, 100 % the shadow colour at full strength.',
  'Light Source':
    'Where the point light stands, in the layer\'s pixels (0, 0 is its top-left corner). Drag the handle on the picture; the light may lie far outside the layer.',
  'Projection Distance':
    'How far the shadow is cast: each pixel takes its shadow from this percent of the way towards the light. Larger values give a larger shadow.',
  Softness: 'Blurs the layer before its shadow is taken; the blur radius is half this value, in the layer\'s pixels.',
  Render: 'Regular casts a plain shadow; Glass Edge lets the semi-transparent parts of the layer colour their shadow.',
  'Color Influence': 'In Glass Edge mode, how strongly the semi-transparent parts colour their shadow.',
  'Shadow Only': 'Leaves the layer out: only its shadow is drawn.',
  'Resize Layer': 'Grows the output so that the whole shadow fits; otherwise the output keeps the layer\'s size.',
};

// A new element with its attributes ('class', 'text' or any other) and children.
export function element(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function decimals(precision) {
  return Math.max(0, Math.min(6, Number(precision) || 0));
}

// "#abc", "abc", "#aabbcc" or "aabbcc" as "#aabbcc"; null for anything else.
export function normalHex(text) {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!match) return null;
  const digits = match[1].length === 3 ? [...match[1]].map((d) => d + d).join('') : match[1];
  return `#${digits.toLowerCase()}`;
}

export class ControlPanel {
  // onChange(key, value, {interactive}) is called for every edit; an
  // interactive change is one in the middle of a slide. With `onAnimate`
  // (a shot), each row gets an animate toggle: onAnimate(key, on).
  constructor(container, controls, values, onChange, { onAnimate } = {}) {
    this.container = container;
    this.onChange = onChange;
    this.onAnimate = onAnimate;
    this.rows = new Map(); // key -> {row, inputs, control, set(value)}
    container.replaceChildren();
    for (const control of controls) {
      const built = this.build(control, values[control.key]);
      if (!built) continue;
      this.rows.set(control.key, built);
      container.append(built.row);
    }
    this.setStates(controls);
  }

  build(control, value) {
    const built = {
      slider: () => this.slider(control, value),
      checkbox: () => this.checkbox(control, value),
      color: () => this.color(control, value),
      popup: () => this.popup(control, value),
      point: () => this.point(control, value),
    }[control.type]?.();
    if (!built) return null;
    const explanation = EXPLANATIONS[control.key];
    if (explanation) built.row.title = explanation;
    built.row.dataset.default = JSON.stringify(control.default);
    built.row.append(this.resetButton(control, built));
    if (this.onAnimate) built.row.append(this.animateButton(control, built));
    return built;
  }

  // "◇": animate this control; "◆" where it has a key at the frame on show.
  animateButton(control, built) {
    const name = control.name.trim() || control.label;
    const button = element('button', {
      type: 'button',
      class: 'animate',
      text: '◇',
      title: `Animate ${name}: changes set its key at the playhead's frame`,
      'aria-label': `Animate ${name}`,
      'aria-pressed': 'false',
    });
    button.addEventListener('click', () => this.onAnimate(control.key, button.getAttribute('aria-pressed') !== 'true'));
    built.animate = button;
    built.inputs.push(button);
    return button;
  }

  // Shows whether `key` is animated and has a key at the frame on show.
  setKeyState(key, { animated, keyHere }) {
    const button = this.rows.get(key)?.animate;
    if (!button) return;
    button.setAttribute('aria-pressed', String(animated));
    button.textContent = animated && keyHere ? '◆' : '◇';
    button.classList.toggle('key-here', animated && keyHere);
    this.rows.get(key).row.classList.toggle('animated', animated);
  }

  // "↺": back to the declared default, shown and sent.
  resetButton(control, built) {
    const name = control.name.trim() || control.label;
    const button = element('button', {
      type: 'button',
      class: 'reset',
      text: '↺',
      title: `Reset ${name} to its default`,
      'aria-label': `Reset ${name}`,
    });
    button.addEventListener('click', () => {
      built.set(control.default);
      this.onChange(control.key, structuredClone(control.default), { interactive: false });
    });
    built.inputs.push(button);
    return button;
  }

  row(control, labelFor, children) {
    const name = element('label', { for: labelFor, text: control.name });
    const row = element('div', { class: `control ${control.type}`, 'data-key': control.key }, [name, ...children]);
    return row;
  }

  slider(control, value) {
    const scale = control.percent ? 100 : 1;
    const places = decimals(control.precision);
    const step = String(10 ** -places);
    const id = `control-${nextId++}`;
    const range = element('input', {
      type: 'range', min: control.sliderMin * scale, max: control.sliderMax * scale, step,
      'aria-label': control.name,
    });
    const number = element('input', {
      id, type: 'number', min: control.validMin * scale, max: control.validMax * scale, step,
    });
    const unit = element('span', { class: 'unit', text: control.unit ?? '' });
    const show = (v) => {
      range.value = String(v * scale);
      number.value = (v * scale).toFixed(places);
    };
    show(value);
    range.addEventListener('input', () => {
      number.value = Number(range.value).toFixed(places);
      this.onChange(control.key, Number(range.value) / scale, { interactive: true });
    });
    range.addEventListener('change', () => {
      this.onChange(control.key, Number(range.value) / scale, { interactive: false });
    });
    // A typed value goes as it is, in range or not: one outside is refused
    // by the server with its message, never clamped here.
    number.addEventListener('change', () => {
      let shown = Number(number.value);
      if (number.value.trim() === '' || !Number.isFinite(shown)) shown = control.default * scale;
      show(shown / scale);
      this.onChange(control.key, shown / scale, { interactive: false });
    });
    const row = this.row(control, id, [element('div', { class: 'row' }, [range, number, unit])]);
    return { row, inputs: [range, number], control, set: show };
  }

  checkbox(control, value) {
    const box = element('input', { type: 'checkbox' });
    box.checked = Boolean(value);
    box.addEventListener('change', () => this.onChange(control.key, box.checked, { interactive: false }));
    const label = element('label', {}, [box, control.label || control.name]);
    const row = element('div', { class: 'control checkbox', 'data-key': control.key }, [label]);
    return { row, inputs: [box], control, set: (v) => { box.checked = Boolean(v); } };
  }

  color(control, value) {
    const id = `control-${nextId++}`;
    const picker = element('input', { id, type: 'color' });
    const hex = element('input', {
      type: 'text', class: 'hex', maxlength: '7', spellcheck: 'false', autocomplete: 'off',
      'aria-label': `${control.name} hex`,
    });
    const show = (v) => {
      picker.value = v;
      hex.value = v;
      hex.removeAttribute('aria-invalid');
    };
    show(value);
    picker.addEventListener('input', () => {
      hex.value = picker.value;
      this.onChange(control.key, picker.value, { interactive: true });
    });
    picker.addEventListener('change', () => {
      hex.value = picker.value;
      this.onChange(control.key, picker.value, { interactive: false });
    });
    hex.addEventListener('change', () => {
      const colour = normalHex(hex.value);
      if (!colour) {
        hex.setAttribute('aria-invalid', 'true');
        return;
      }
      show(colour);
      this.onChange(control.key, colour, { interactive: false });
    });
    const row = this.row(control, id, [element('div', { class: 'row' }, [picker, hex])]);
    return { row, inputs: [picker, hex], control, set: show };
  }

  popup(control, value) {
    const id = `control-${nextId++}`;
    const select = element('select', { id });
    control.choices.forEach((choice, i) => select.append(element('option', { value: String(i + 1), text: choice })));
    select.value = String(value);
    select.addEventListener('change', () => this.onChange(control.key, Number(select.value), { interactive: false }));
    const row = this.row(control, id, [select]);
    return { row, inputs: [select], control, set: (v) => { select.value = String(v); } };
  }

  point(control, value) {
    const id = `control-${nextId++}`;
    const fields = ['x', 'y'].map((axis) =>
      element('input', { type: 'number', step: '1', 'aria-label': `${control.name} ${axis}`, ...(axis === 'x' ? { id } : {}) }));
    // The numbers as they are, without rounding them away.
    const show = (v) => {
      fields[0].value = String(v.x);
      fields[1].value = String(v.y);
    };
    show(value);
    for (const field of fields) {
      field.addEventListener('change', () => {
        const point = { x: Number(fields[0].value), y: Number(fields[1].value) };
        if (fields.some((f) => f.value.trim() === '') || !Number.isFinite(point.x) || !Number.isFinite(point.y)) return;
        this.onChange(control.key, point, { interactive: false });
      });
    }
    const row = this.row(control, id, [element('div', { class: 'row' }, [
      'x', fields[0], 'y', fields[1],
    ])]);
    return { row, inputs: [...fields], control, set: show };
  }

  // Applies the enabled states of a controls document.
  setStates(controls) {
    for (const control of controls) {
      const entry = this.rows.get(control.key);
      if (!entry) continue;
      entry.control.enabled = control.enabled;
      entry.row.classList.toggle('disabled', !control.enabled);
      entry.row.setAttribute('aria-disabled', String(!control.enabled));
      for (const input of entry.inputs) input.disabled = !control.enabled;
    }
  }

  isEnabled(key) {
    return this.rows.get(key)?.control.enabled ?? false;
  }

  // Whether a field of `key` has the focus: what it holds may be typing
  // not yet sent, which a value from elsewhere must not overwrite.
  editing(key) {
    const active = document.activeElement;
    return Boolean(active?.matches('input[type="number"], input[type="text"]') && this.rows.get(key)?.row.contains(active));
  }

  // Shows a value that changed elsewhere (the light dragged on the picture).
  show(key, value) {
    this.rows.get(key)?.set(value);
  }
}
