// The framework, part 2: form fields and the field tables that pages are made of.

// A labelled row; `labelFor` is the id the label names (the field's own unless given), or false.
function fieldRow(name, label, control, extraClass, labelFor) {
  const forAttr = labelFor === false ? '' : ` for="${labelFor || 'f-' + name}"`;
  return `<div class="field${extraClass ? ' ' + extraClass : ''}"><label class="flabel"${forAttr}>${label}</label>`
    + `<div class="fvalue">${control}</div></div>`;
}

function pickButton(name, type, exts) {
  return `<button type="button" class="btn mini ghost pick" data-target="${esc(name)}" data-type="${type}"`
    + ` data-exts="${esc((exts || []).join(','))}">浏览</button>`;
}

function optionParts(o) {
  return typeof o === 'object' && o !== null ? { v: o.v, label: o.label } : { v: o, label: o };
}

const F = {
  dir(name, label, placeholder = '') {
    return fieldRow(name, label, `<input type="text" id="f-${name}" name="${name}" placeholder="${placeholder}">`
      + pickButton(name, 'dir'));
  },
  file(name, label, placeholder = '', exts = null) {
    return fieldRow(name, label, `<input type="text" id="f-${name}" name="${name}" placeholder="${placeholder}">`
      + pickButton(name, 'file', exts));
  },
  num(name, label, value = 0, style = '') {
    return fieldRow(name, label, `<input type="number" id="f-${name}" name="${name}" value="${esc(value)}" style="${style}">`);
  },
  text(name, label, value = '', placeholder = '') {
    return fieldRow(name, label,
      `<input type="text" id="f-${name}" name="${name}" value="${esc(value)}" placeholder="${placeholder}">`);
  },
  select(name, label, options, value = null) {
    const opts = (options || []).map(optionParts);
    let chosen = value === null || value === undefined ? -1 : opts.findIndex((o) => String(o.v) === String(value));
    if (chosen < 0) chosen = 0;
    const html = opts.map((o, i) => `<option value="${esc(o.v)}"${i === chosen ? ' selected' : ''}>${esc(o.label)}</option>`).join('');
    return fieldRow(name, label, `<select id="f-${name}" name="${name}">${html}</select>`);
  },
  radio(name, label, options, value = null) {
    const html = (options || []).map((o) => {
      const on = value !== null && value !== undefined && String(o.v) === String(value);
      return `<label class="radio"><input type="radio" name="${name}" value="${esc(o.v)}"${on ? ' checked' : ''}>`
        + `<span>${esc(o.label)}</span></label>`;
    }).join('');
    return fieldRow(name, label, `<div class="radio-row">${html}</div>`, '', false);
  },
  check(name, text, on = false) {
    return fieldRow(name, '&nbsp;', `<label class="check"><input type="checkbox" id="f-${name}" name="${name}"`
      + `${on ? ' checked' : ''}><span>${text}</span></label>`);
  },
  area(name, label, value = '', rows = 6, placeholder = '') {
    return fieldRow(name, label, `<textarea id="f-${name}" name="${name}" rows="${rows}"`
      + ` placeholder="${esc(placeholder)}">${esc(value)}</textarea>`, 'col');
  },
  color(name, label, value = '#ff0000') {
    return fieldRow(name, label, `<input type="color" id="f-${name}" name="${name}" value="${esc(value)}">`);
  },
  // A range with its shown value beside it: `shown` is that text, `id` the range's id (f-{name}
  // unless given) and `shownId` the text's.
  slider(name, label, value, { min, max, step = 1, shown, id, shownId }) {
    const rangeId = id || 'f-' + name;
    return fieldRow(name, label, `<input type="range" id="${rangeId}" name="${name}" class="png-slider" min="${min}"`
      + ` max="${max}" step="${step}" value="${esc(value)}"><span id="${shownId}" class="png-val">${esc(shown)}</span>`,
    '', rangeId);
  },
};

// ---------- field tables ----------
// A page's fields written once: its form and its record both come from one table, so each field
// has one default. A table is a list of rows, cards (card()) and layout HTML (plain strings).
// A row: { name, kind, label, def, ... }
//   kind         dir | file | num | text | select | radio | check | area | color | slider | font;
//                a row without a kind is no form row: a record entry computed by `value`, or a
//                check by `need`
//   label        the row's label; a check box's text for `check`
//   def          the form's initial value and the record's value for an empty field
//   placeholder  dir, file, text, area: the empty field's grey text
//   options      select, radio: texts or { v, label } entries, or a function giving them; with
//                `fill`, the entries before the filled ones
//   fill         select: 'themes' | 'effects' | 'fontStyles', the list it is filled with on mount;
//                after filling, an unchosen select takes `def`
//   showFirst    select: the form shows the first option; `def` is only the record's
//   exts         file: the extensions of the file dialog's filter
//   rows         area: its height in lines (6)
//   style        num: the number box's style
//   zero         num, slider: 0 is a value of its own; otherwise 0, like an empty field or one that
//                holds no number, takes `def`
//   min, max     num: the record's number is held within them; slider: the range's ends
//   step         slider: the range's step
//   shown        slider: (value) -> the text beside it (the value itself unless given)
//   id, shownId  slider: the range's id (f-{name} unless given) and its shown text's ({id}-val)
//   title        font: the title of its card
//   need         the complaint logged when the field is empty ('' or missing), or a function
//                (form data) -> complaint or '' for a condition of its own; checked in table order
//   trim         with a text `need`: a field of blanks alone counts as empty too
//   send         false: a form row that is not in the record (the page's own logic reads it)
//   value        (form data) -> the record's value, in place of the kind's rule
// A `font` row is a card of its own: the form fields {name}Name, {name}Size, {name}Color,
// {name}BorderColor, {name}BorderWidth, {name}Bold and {name}Italic, and in the record one
// FontSpec { name, size, color, bold, italic, borderColor, borderWidth }.

// A card of rows: its title (HTML, may be ''), the rows in a form grid (`single`: one column) and
// `after` (HTML inside the card below the grid).
function card(title, rows, opts = {}) {
  return { card: title, fields: rows, single: !!opts.single, after: opts.after || '' };
}

function fontChoices() {
  return window.__fonts || [{ v: '微软雅黑', label: '微软雅黑' }];
}

// The parts of a font setting in form order, each its record key and its row; the record keeps
// the order of FONT_KEYS.
const FONT_PARTS = [
  { key: 'name', kind: 'select', label: '字体', options: fontChoices, def: '微软雅黑', showFirst: true },
  { key: 'size', kind: 'num', label: '字号(px)', def: 64, zero: true },
  { key: 'color', kind: 'color', label: '文字颜色', def: '#ff2222' },
  { key: 'borderColor', kind: 'color', label: '描边颜色', def: '#ffff00' },
  { key: 'borderWidth', kind: 'num', label: '描边宽度', def: 2, zero: true },
  { key: 'bold', kind: 'check', label: '加粗' },
  { key: 'italic', kind: 'check', label: '倾斜（伪斜体）' },
];
const FONT_KEYS = ['name', 'size', 'color', 'bold', 'italic', 'borderColor', 'borderWidth'];

function fontRows(prefix) {
  return FONT_PARTS.map((p) => ({ ...p, name: prefix + p.key[0].toUpperCase() + p.key.slice(1) }));
}

function fontRecord(prefix, data) {
  const rows = fontRows(prefix);
  const rec = {};
  for (const key of FONT_KEYS) rec[key] = fieldValue(rows.find((r) => r.key === key), data);
  return rec;
}

// A theme as its select option and its card's tooltip name it.
function themeText(t) { return `#${t.id} ${t.name} · ${t.desc}`; }

// The lists a select can be filled with on mount: the command that gives one, and its entries.
const FILL_LISTS = {
  themes: { cmd: 'png_list_themes', option: (t) => ({ v: t.id, label: themeText(t) }) },
  effects: { cmd: 'png_list_effects', option: (x) => ({ v: x.value, label: x.label }) },
  fontStyles: { cmd: 'png_list_fonts', option: (x) => ({ v: x.value, label: x.label }) },
};

function sliderShown(r, value) { return r.shown ? r.shown(value) : String(value); }
function sliderIds(r) {
  const id = r.id || 'f-' + r.name;
  return { id, shownId: r.shownId || id + '-val' };
}

function fieldRowHtml(r) {
  const opts = typeof r.options === 'function' ? r.options() : r.options;
  switch (r.kind) {
    case 'dir': return F.dir(r.name, r.label, r.placeholder || '');
    case 'file': return F.file(r.name, r.label, r.placeholder || '', r.exts || null);
    case 'num': return F.num(r.name, r.label, r.def === undefined ? 0 : r.def, r.style || '');
    case 'text': return F.text(r.name, r.label, r.def === undefined ? '' : r.def, r.placeholder || '');
    case 'select': return F.select(r.name, r.label, r.fill ? [] : opts, r.def === undefined || r.showFirst ? null : r.def);
    case 'radio': return F.radio(r.name, r.label, opts, r.def === undefined ? null : r.def);
    case 'check': return F.check(r.name, r.label, !!r.def);
    case 'area': return F.area(r.name, r.label, r.def === undefined ? '' : r.def, r.rows || 6, r.placeholder || '');
    case 'color': return F.color(r.name, r.label, r.def === undefined ? '#ff0000' : r.def);
    case 'slider': return F.slider(r.name, r.label, r.def, { ...r, ...sliderIds(r), shown: sliderShown(r, r.def) });
    case 'font': return renderFields([card(r.title, fontRows(r.name))]);
    default: return '';
  }
}

// The form HTML of a table: rows through the F builders, cards around theirs, strings as they are.
function renderFields(table) {
  return table.map((r) => {
    if (typeof r === 'string') return r;
    if ('card' in r) {
      return '<div class="card">' + (r.card ? `<div class="card-title">${r.card}</div>` : '')
        + `<div class="form-grid${r.single ? ' single' : ''}">${renderFields(r.fields)}</div>${r.after}</div>`;
    }
    return fieldRowHtml(r);
  }).join('');
}

// The rows of a table, out of its cards, in order.
function fieldRows(table) {
  const out = [];
  for (const r of table) {
    if (typeof r === 'string') continue;
    if ('card' in r) out.push(...fieldRows(r.fields));
    else out.push(r);
  }
  return out;
}

// A number field as the record holds it: its number, or the default when it is empty, holds no
// number, or is 0 (unless 0 counts); then held within min and max when given.
function fieldNumber(raw, r) {
  const text = raw === undefined || raw === null ? '' : String(raw).trim();
  let n = text === '' ? NaN : Number(text);
  if (!Number.isFinite(n) || (n === 0 && !r.zero)) n = r.def === undefined ? 0 : r.def;
  if (r.min !== undefined) n = Math.max(r.min, n);
  if (r.max !== undefined) n = Math.min(r.max, n);
  return n;
}

function fieldValue(r, data) {
  if (r.value) return r.value(data);
  const raw = data ? data[r.name] : undefined;
  if (r.kind === 'check') return raw === undefined || raw === null ? !!r.def : !!raw;
  if (r.kind === 'num' || r.kind === 'slider') return fieldNumber(raw, r);
  if (r.kind === 'font') return fontRecord(r.name, data);
  return G(data, r.name, r.def === undefined ? '' : r.def);
}

// The record of a table from the collected form: every row with a name that is sent, numbers as
// numbers, in table order or in the order of `keys` when the record's order is not the form's.
function recordFrom(table, data, keys) {
  const rows = fieldRows(table).filter((r) => r.name && r.send !== false && (r.kind || r.value));
  const rec = {};
  for (const key of keys || rows.map((r) => r.name)) {
    const r = rows.find((row) => row.name === key);
    if (r) rec[key] = fieldValue(r, data);
  }
  return rec;
}

function fieldEmpty(v, trim) {
  const text = v === undefined || v === null ? '' : String(v);
  return (trim ? text.trim() : text) === '';
}

// The first complaint of the table's checks for the collected form, or ''.
function fieldComplaint(table, data) {
  for (const r of fieldRows(table)) {
    if (!r.need) continue;
    const bad = typeof r.need === 'function' ? r.need(data || {}) : fieldEmpty(data ? data[r.name] : '', r.trim) ? r.need : '';
    if (bad) return bad;
  }
  return '';
}

// Sets the table's fields from a record; a missing or empty value shows the row's default.
function fillFields(table, rec, host) {
  for (const r of fieldRows(table)) {
    if (!r.name || !r.kind) continue;
    let v = rec ? rec[r.name] : undefined;
    if (v === undefined || v === null || (v === '' && r.kind !== 'check')) v = r.def;
    for (const e of $$(`[name="${CSS.escape(r.name)}"]`, host || pageHost())) {
      if (e.type === 'checkbox') e.checked = !!v;
      else if (e.type === 'radio') e.checked = e.value === String(v);
      else e.value = v === undefined ? '' : String(v);
    }
  }
}

// A page's build from its table: the first complaint is logged under the page's source and
// nothing is sent; otherwise the page's command with the table's record (in the order of `keys`).
function buildFromFields(def, data) {
  const bad = fieldComplaint(def.fields, data);
  if (bad) {
    pageLog(def, 'error', bad);
    return null;
  }
  return { cmd: def.cmd, args: recordFrom(def.fields, data, def.keys) };
}

// The rows of a page's table of one kind.
function pageRows(def, kind) {
  return def.fields ? fieldRows(def.fields).filter((r) => r.kind === kind) : [];
}

// Keeps each slider's shown value with its position.
function bindSliders(def, host) {
  for (const r of pageRows(def, 'slider')) {
    const { id, shownId } = sliderIds(r);
    const range = host.querySelector('#' + CSS.escape(id));
    const out = host.querySelector('#' + CSS.escape(shownId));
    if (!range || !out) continue;
    const show = () => { out.textContent = sliderShown(r, range.value); };
    show();
    range.addEventListener('input', show);
    range.addEventListener('change', show);
  }
}

// Fills the page's `fill` selects from their lists (every list empty when one cannot be read),
// then shows the stored form again and, in a select left unchosen, the row's default. Gives the
// lists and the error text ('' when all were read); null for a page without such selects.
async function fillSelects(def, host) {
  const rows = pageRows(def, 'select').filter((r) => r.fill);
  if (!rows.length) return null;
  const selects = rows.map((r) => host.querySelector(`select[name="${CSS.escape(r.name)}"]`));
  const names = [...new Set(rows.map((r) => r.fill))];
  const lists = { themes: [], effects: [], fontStyles: [], error: '' };
  try {
    const got = await Promise.all(names.map((n) => invoke(FILL_LISTS[n].cmd)));
    names.forEach((n, i) => { lists[n] = got[i] || []; });
  } catch (e) {
    lists.error = errText(e);
  }
  if (!selects.every((s) => s && s.isConnected)) return lists;
  rows.forEach((r, i) => {
    const entries = [...(r.options || []), ...lists[r.fill].map(FILL_LISTS[r.fill].option)].map(optionParts);
    selects[i].replaceChildren(...entries.map((o) => new Option(String(o.label), String(o.v))));
  });
  restoreForm(def.id);
  rows.forEach((r, i) => {
    if (r.def !== undefined && selects[i].options.length && !selects[i].value) selects[i].value = String(r.def);
  });
  return lists;
}
