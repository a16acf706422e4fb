// controls.js - builds the control panel from the controls the module
// declares: a slider with a number field for each slider, a colour picker,
// a popup for the choices, check boxes with their labels, and number fields
// for the point (which is also dragged on the picture).
//
// Values are kept in the units the module stores; a percentage slider shows
// its fraction times 100. Disabled controls are greyed out and take no input.

let nextId = 0;

function element(tag, attributes = {}, children = []) {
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

export class ControlPanel {
  // onChange(key, value, {interactive}) is called for every edit; an
  // interactive change is one in the middle of a slide.
  constructor(container, controls, values, onChange) {
    this.container = container;
    this.onChange = onChange;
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
    switch (control.type) {
      case 'slider': return this.slider(control, value);
      case 'checkbox': return this.checkbox(control, value);
      case 'color': return this.color(control, value);
      case 'popup': return this.popup(control, value);
      case 'point': return this.point(control, value);
      default: return null;
    }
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
    number.addEventListener('change', () => {
      let shown = Number(number.value);
      if (!Number.isFinite(shown)) shown = control.default * scale;
      shown = Math.min(control.validMax * scale, Math.max(control.validMin * scale, shown));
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
    picker.value = value;
    picker.addEventListener('input', () => this.onChange(control.key, picker.value, { interactive: true }));
    picker.addEventListener('change', () => this.onChange(control.key, picker.value, { interactive: false }));
    const row = this.row(control, id, [element('div', { class: 'row' }, [picker])]);
    return { row, inputs: [picker], control, set: (v) => { picker.value = v; } };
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
    const show = (v) => {
      fields[0].value = v.x.toFixed(1);
      fields[1].value = v.y.toFixed(1);
    };
    show(value);
    for (const field of fields) {
      field.addEventListener('change', () => {
        const point = { x: Number(fields[0].value), y: Number(fields[1].value) };
        if (!Number.isFinite(point.x) || !Number.isFinite(point.y)) return;
        show(point);
        this.onChange(control.key, point, { interactive: false });
      });
    }
    const row = this.row(control, id, [element('div', { class: 'row' }, [
      'x', fields[0], 'y', fields[1],
    ])]);
    return { row, inputs: fields, control, set: show };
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

  // Shows a value that changed elsewhere (the light dragged on the picture).
  show(key, value) {
    this.rows.get(key)?.set(value);
  }
}
