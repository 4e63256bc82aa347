// The page framework: sidebar, page host, form fields and form memory, action bar, run log,
// preview overlay, themes and the start sequence. Function pages register through page().
'use strict';

const T = window.quarmel;

const PRODUCT = 'Tavrello';
const VERSION = 'v7.2';
const SEPARATOR = '------------------------';

const NAV_GROUPS = [
  { group: 0, title: '拼图与裂变' },
  { group: 1, title: '封面制作' },
  { group: 2, title: '图片综合处理' },
  { group: 3, title: '图片分类' },
  { group: 4, title: '视频工具' },
  { group: 5, title: '标题文案' },
  { group: 6, title: '趣味工具' },
  { group: 7, title: '系统' },
];

const ALL_PAGES = [];
let currentPageId = null;
let globalSettings = null;
// True once globalSettings holds a record the native side gave or accepted (not the fallback).
let settingsConfirmed = false;
const runningTasks = new Set();
const logState = { count: 0, filter: '', max: 2000, entries: [], sources: [], unread: 0, last: null };
window.__fonts = window.__fonts || null;

// ---------- small helpers ----------

function $(sel, root) { return (root || document).querySelector(sel); }
function $$(sel, root) { return Array.from((root || document).querySelectorAll(sel)); }

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function G(data, key, def) {
  const v = data ? data[key] : undefined;
  return v === undefined || v === '' ? def : v;
}

function pad(n, width) { return String(n).padStart(width || 2, '0'); }

function now() {
  const d = new Date();
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

// The text of a rejection: the bridge rejects with the error text itself.
function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// True when the value was stored (false when storage is unavailable or full).
function store(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (_) {
    return false;
  }
}
function load(key) { try { return localStorage.getItem(key); } catch (_) { return null; } }

function invoke(cmd, args) {
  try {
    return Promise.resolve(T.invoke(cmd, args === undefined ? {} : args));
  } catch (e) {
    return Promise.reject(errText(e));
  }
}

function openDir(path) {
  if (!path) return;
  invoke('open_in_explorer', { path }).catch(() => {});
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Each page: page({ id, title, icon, group, desc, render, build, ... }). `render` returns the body's
// HTML built from F.* rows inside cards; `build(data)` turns the collected form (numbers as text)
// into { cmd, args } or null after logging why. Texts that come from outside go in as text nodes.
// The page sources live per family in js/pages/ and are served joined, in name order, as js/pages.js.
// A page with a field table (`fields`) and a command (`cmd`) needs neither `render` nor `build`:
// its form is the table's rows and its record the table's values (see renderFields, recordFrom),
// in the order of `keys` when the record's order is not the form's.
// `source` is the task's title, the source of the lines the page logs itself (pageLog).
// `navOrder` places a page among its group's (0 unless given; equal ones keep their order).
// `outputField` names the field the open-output button opens (no button without it).
// What a page says of itself in place of the framework knowing it by id:
//   start: true         the page shown at the first start (the first page otherwise)
//   nav: false          the page has no sidebar entry of its own (it is reached another way)
//   storeForm: false    its form is not kept in local storage (it shows a record of its own)
//   readsLog: true      the page shows the run log: its sidebar entry carries the unread badge,
//                       and lines that arrive while it is shown are read
//   onMounted(host, filled)  the page is drawn; `filled` is the promise of the lists of its
//                       `fill` selects ({ themes, effects, fontStyles, error }) once filled
//   onPreview(url)      a preview of a run for the shown page: true when the page showed it
//   onTheme(theme)      the theme was switched from the title bar while the page is shown
function page(def) {
  if (def.fields && !def.render) def.render = () => renderFields(def.fields);
  if (def.fields && def.cmd && !def.build) def.build = (data) => buildFromFields(def, data);
  ALL_PAGES.push(def);
  return def;
}

function pageDef(id) { return ALL_PAGES.find((p) => p.id === id) || null; }
function currentPageDef() { return pageDef(currentPageId); }

// Logs one line of a page (its definition or id) under the page's task title, else its title.
function pageLog(pageOrId, level, msg) {
  const def = typeof pageOrId === 'string' ? pageDef(pageOrId) : pageOrId;
  const source = def ? def.source || def.title : '';
  appendLog({ ts: now(), source, level, msg });
}

// ---------- form fields ----------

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

// ---------- form memory ----------

function pageHost() { return document.getElementById('page-host'); }

function collectForm(_pageId) {
  const data = {};
  const host = pageHost();
  if (!host) return data;
  for (const e of $$('[name]', host)) {
    const name = e.getAttribute('name');
    if (e.type === 'checkbox') data[name] = e.checked;
    else if (e.type === 'radio') { if (e.checked) data[name] = e.value; }
    else if ('value' in e) data[name] = e.value;
  }
  return data;
}

// Stores the page's form; false when it could not be kept (storage unavailable or full).
function persistForm(id) {
  const def = pageDef(id);
  if (!id || (def && def.storeForm === false)) return true;
  return store('form:' + id, JSON.stringify(collectForm(id)));
}

function restoreForm(id) {
  let saved;
  try { saved = JSON.parse(load('form:' + id)); } catch (_) { return; }
  if (!saved || typeof saved !== 'object') return;
  const host = pageHost();
  for (const key of Object.keys(saved)) {
    const v = saved[key];
    for (const e of $$(`[name="${CSS.escape(key)}"]`, host)) {
      if (e.type === 'checkbox') e.checked = !!v;
      else if (e.type === 'radio') e.checked = e.value === String(v);
      else if ('value' in e) e.value = v === null || v === undefined ? '' : String(v);
    }
  }
}

function bindPickers(host) {
  for (const b of $$('.pick', host)) {
    b.addEventListener('click', () => pickInto(b));
  }
}

function pickInto(button) {
  const target = button.dataset.target;
  const exts = (button.dataset.exts || '').split(',').filter(Boolean);
  let opts;
  if (button.dataset.type === 'dir') opts = { title: '选择文件夹', directory: true, multiple: false };
  else {
    opts = { title: '选择文件', directory: false, multiple: false };
    if (exts.length) opts.filters = [{ name: '文件', extensions: exts }];
  }
  let chosen;
  try { chosen = Promise.resolve(T.dialog.open(opts)); } catch (_) { return; }
  chosen.then((res) => {
    const path = Array.isArray(res) ? res[0] : res;
    if (path === null || path === undefined) return;
    const input = document.querySelector(`[name="${CSS.escape(target)}"]`);
    if (!input) return;
    input.value = path;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    persistForm(currentPageId);
  }).catch(() => {});
}

// ---------- sidebar ----------

function navItem(def) {
  const item = el('div', 'nav-item');
  item.dataset.page = def.id;
  item.title = def.title;
  item.tabIndex = 0;
  item.setAttribute('role', 'button');
  item.append(el('span', 'icon', def.icon), el('span', 'nav-title', def.title));
  if (def.readsLog) {
    const badge = el('span', 'nav-badge', '0');
    badge.id = 'nav-log-badge';
    badge.hidden = true;
    item.append(badge);
  }
  return item;
}

function buildSidebar() {
  const nav = document.getElementById('nav');
  nav.textContent = '';
  for (const g of NAV_GROUPS) {
    // A group lists its pages by `navOrder` (0 unless given), then in the order they registered.
    const pages = ALL_PAGES.filter((p) => p.group === g.group && p.nav !== false)
      .sort((a, b) => (a.navOrder || 0) - (b.navOrder || 0));
    if (!pages.length) continue;
    const block = el('div', 'nav-group');
    block.append(el('div', 'nav-group-title', g.title));
    for (const p of pages) block.append(navItem(p));
    nav.append(block);
  }
  markActive();
  updateRunningMarks();
  drawBadge();
}

function markActive() {
  for (const item of $$('.nav-item')) item.classList.toggle('active', item.dataset.page === currentPageId);
}

function updateRunningMarks() {
  for (const item of $$('.nav-item')) item.classList.toggle('running', runningTasks.has(item.dataset.page));
}

function drawBadge() {
  const badge = document.getElementById('nav-log-badge');
  if (!badge) return;
  const n = logState.unread;
  badge.hidden = n === 0;
  badge.textContent = n > 99 ? '99+' : String(n);
}

const ICONS = {
  sun: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4"/></svg>',
  moon: '<svg viewBox="0 0 24 24"><path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"/></svg>',
  gear: '<svg viewBox="0 0 24 24"><circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/></svg>',
  left: '<svg viewBox="0 0 24 24"><path d="M15 5l-7 7 7 7"/></svg>',
  right: '<svg viewBox="0 0 24 24"><path d="M9 5l7 7-7 7"/></svg>',
};

function drawCollapseButton() {
  const app = document.getElementById('app');
  const b = document.getElementById('nav-collapse');
  if (!app || !b) return;
  const collapsed = app.classList.contains('collapsed');
  b.innerHTML = collapsed ? ICONS.right : ICONS.left;
  b.title = collapsed ? '展开功能导航' : '收起功能导航';
}

function toggleCollapse() {
  const app = document.getElementById('app');
  const collapsed = app.classList.toggle('collapsed');
  store('nav-collapsed', collapsed ? '1' : '0');
  drawCollapseButton();
}

// ---------- theme ----------

function applyTheme(theme) {
  const t = theme === 'dark' ? 'dark' : 'light';
  document.body.setAttribute('data-theme', t);
  store('app-theme', t);
  const b = document.getElementById('theme-toggle');
  if (b) {
    b.innerHTML = t === 'dark' ? ICONS.sun : ICONS.moon;
    b.title = t === 'dark' ? '切换到浅色模式' : '切换到深色模式';
  }
}

function themeSaveFailed(e) {
  appendLog({ ts: now(), source: '', level: 'error', msg: '主题保存失败：' + errText(e) });
}

// Saves the new theme into the settings. When the settings could not be read at start, the
// fallback record is not a user's record: read them again first and save only a real one.
function saveTheme(theme) {
  if (!globalSettings) return;
  if (settingsConfirmed) {
    globalSettings.theme = theme;
    invoke('save_settings', { settings: globalSettings }).catch(themeSaveFailed);
    return;
  }
  globalSettings.theme = theme;
  invoke('get_settings').then((s) => {
    globalSettings = Object.assign({}, s, { theme });
    settingsConfirmed = true;
    logState.max = Number(globalSettings.maxLogLines) || 2000;
    return invoke('save_settings', { settings: globalSettings });
  }).catch(themeSaveFailed);
}

function toggleTheme() {
  const next = document.body.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  applyTheme(next);
  saveTheme(next);
  const def = currentPageDef();
  if (def && def.onTheme) def.onTheme(next);
}

// ---------- pages ----------

function switchPage(id) {
  const def = pageDef(id);
  if (!def) return;
  currentPageId = id;
  markActive();
  const host = pageHost();
  host.textContent = '';
  const pg = el('div', 'page');
  pg.dataset.page = id;
  const title = el('div', 'page-title');
  title.append(el('span', 'page-icon', def.icon), document.createTextNode(' ' + def.title));
  const desc = el('div', 'page-desc');
  desc.innerHTML = def.desc || '';
  const body = el('div', 'page-body');
  body.id = 'page-body';
  body.innerHTML = def.render ? def.render() : '';
  pg.append(title, desc, body);
  host.append(pg);
  // The action bar sits below the scrolling host, not over it: no field ever lies under it.
  const oldBar = document.getElementById('action-bar');
  if (oldBar) oldBar.remove();
  if (def.build) {
    const bar = el('div', 'action-bar');
    bar.id = 'action-bar';
    host.after(bar);
  }
  store('last-page', id);
  restoreForm(id);
  bindPickers(host);
  bindSliders(def, host);
  const filled = fillSelects(def, host);
  if (def.onMounted) def.onMounted(host, filled);
  restoreInlinePreview(id);
  drawActionBar();
  host.scrollTop = 0;
}

function drawActionBar() {
  const def = currentPageDef();
  const bar = document.getElementById('action-bar');
  if (!def || !def.build || !bar) return;
  const running = runningTasks.has(def.id);
  bar.textContent = '';
  const run = el('button', 'btn' + (running ? ' stop' : ''), running ? '■ 停止' : (def.runText || '▶ 开始处理'));
  run.id = 'run-btn';
  run.type = 'button';
  const rest = running ? 0 : restLeft(def.id);
  if (rest > 0) {
    // A click meant for the stop button that lands just after the run ended starts nothing.
    run.disabled = true;
    run.classList.add('resting');
    setTimeout(drawActionBar, rest + 10);
  }
  run.addEventListener('click', () => runCurrent(def));
  bar.append(run);
  const field = def.outputField;
  if (field) {
    const out = el('button', 'btn ghost', def.outputLabel || '📂 打开输出目录');
    out.id = 'open-out-btn';
    out.type = 'button';
    out.addEventListener('click', () => openOutput(def, field));
    bar.append(out);
  }
  bar.append(el('span', 'action-status' + (running ? ' running' : ''), running ? '任务运行中，可随时停止…' : '待机'));
  const last = el('span', 'action-lastlog');
  last.id = 'action-lastlog';
  bar.append(last);
  drawLastLog();
}

function drawLastLog() {
  const last = document.getElementById('action-lastlog');
  if (!last) return;
  const line = logState.last;
  if (!line) {
    last.textContent = '';
    last.className = 'action-lastlog';
    last.title = '最近一条运行日志（完整日志见左侧「运行日志」）';
    return;
  }
  const text = line.source ? `${line.source} · ${line.msg}` : String(line.msg);
  last.textContent = text;
  last.title = text;
  last.className = 'action-lastlog' + (line.level === 'error' ? ' err' : '');
}

function openOutput(def, field) {
  const value = collectForm(def.id)[field];
  if (!value) {
    pageLog(def, 'error', '输出目录为空，请先填写');
    return;
  }
  openDir(value);
}

// When each page's last run ended (ms since the epoch); the run button takes no click for
// RUN_REST_MS after that, so a click meant for "■ 停止" never starts a new run.
const RUN_REST_MS = 800;
const runEnded = new Map();

function restLeft(id) {
  const ended = runEnded.get(id);
  return ended === undefined ? 0 : Math.max(0, ended + RUN_REST_MS - Date.now());
}

function setRunning(id, on) {
  if (on) {
    runningTasks.add(id);
    previewClosedRuns.delete(id);
    lastPreviews.delete(id);
  } else {
    runningTasks.delete(id);
  }
  drawActionBar();
  updateRunningMarks();
}

function runCurrent(def) {
  if (runningTasks.has(def.id)) {
    invoke('stop_task', { taskId: def.id }).catch(() => {});
    return;
  }
  persistForm(def.id);
  const data = collectForm(def.id);
  let built;
  try {
    built = def.build(data);
  } catch (e) {
    pageLog(def, 'error', '参数错误：' + errText(e));
    return;
  }
  if (!built) return;
  if (def.sync) {
    invoke(built.cmd, { args: built.args }).then((res) => {
      if (def.onSyncResult) def.onSyncResult(res);
    }, (e) => {
      pageLog(def, 'error', '生成失败：' + errText(e));
    });
    return;
  }
  const question = def.confirmRun ? def.confirmRun(data, built.args) : '';
  if (!question) {
    startTask(def, built);
    return;
  }
  // A run that will delete the user's files asks first; "取消" starts nothing.
  confirmInPage(question, { title: def.title, ok: '继续' }).then((yes) => {
    if (yes && !runningTasks.has(def.id)) startTask(def, built);
  });
}

function startTask(def, built) {
  setRunning(def.id, true);
  invoke(built.cmd, { taskId: def.id, args: built.args }).catch((e) => {
    pageLog(def, 'error', '调用失败：' + errText(e));
    setRunning(def.id, false);
  });
}

// A question in the page's own style over the whole window: the promise of true for the
// confirming button, false for "取消", Escape or a click on the veil. The cancel button has the
// focus, so Enter does not confirm by mistake.
function confirmInPage(text, { title = '', ok = '确定', cancel = '取消' } = {}) {
  return new Promise((resolve) => {
    const layer = el('div', 'confirm-layer');
    layer.id = 'confirm-layer';
    const card = el('div', 'confirm-card');
    card.setAttribute('role', 'alertdialog');
    card.setAttribute('aria-modal', 'true');
    if (title) card.append(el('div', 'confirm-title', title));
    card.append(el('div', 'confirm-text', text));
    const row = el('div', 'confirm-buttons');
    const no = el('button', 'btn ghost', cancel);
    no.type = 'button';
    no.id = 'confirm-cancel';
    const yes = el('button', 'btn danger', ok);
    yes.type = 'button';
    yes.id = 'confirm-ok';
    row.append(no, yes);
    card.append(row);
    layer.append(card);
    const done = (answer) => {
      document.removeEventListener('keydown', onKey, true);
      layer.remove();
      resolve(answer);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        done(false);
      }
    };
    no.addEventListener('click', () => done(false));
    yes.addEventListener('click', () => done(true));
    layer.addEventListener('click', (e) => { if (e.target === layer) done(false); });
    document.addEventListener('keydown', onKey, true);
    document.body.append(layer);
    no.focus();
  });
}

// ---------- run log ----------

function logLineElement(line) {
  const row = el('div', 'log-line lv-' + (line.level === 'ok' || line.level === 'error' ? line.level : 'info'));
  if (line.msg === SEPARATOR) row.classList.add('sep');
  row.append(el('span', 'log-ts', line.ts === undefined ? '' : String(line.ts)));
  if (line.source) row.append(el('span', 'log-src', String(line.source)));
  row.append(el('span', 'log-msg', line.msg === undefined ? '' : String(line.msg)));
  return row;
}

function logViews() { return $$('.log-body'); }

function shownLines() {
  return logState.filter ? logState.entries.filter((e) => e.source === logState.filter) : logState.entries;
}

function scrollLogViews() {
  const views = logViews();
  if (!views.length) return;
  const auto = $('.log-autoscroll');
  if (auto && !auto.checked) return;
  for (const v of views) v.scrollTop = v.scrollHeight;
}

function redrawLogViews() {
  const lines = shownLines();
  for (const v of logViews()) {
    const frag = document.createDocumentFragment();
    for (const line of lines) frag.append(logLineElement(line));
    v.textContent = '';
    v.append(frag);
    v.scrollTop = v.scrollHeight;
  }
  updateLogCount();
  updateFilterChoices();
}

function updateLogCount() {
  for (const c of $$('.log-count')) c.textContent = `共 ${logState.count} 条`;
}

function updateFilterChoices() {
  for (const sel of $$('.log-filter')) {
    const have = new Set(Array.from(sel.options, (o) => o.value));
    for (const s of logState.sources) {
      if (!have.has(s)) sel.append(new Option(s, s));
    }
    sel.value = logState.filter;
  }
}

function appendLog(line) {
  if (!line || typeof line !== 'object') return;
  logState.count += 1;
  logState.last = line;
  if (line.source && !logState.sources.includes(line.source)) logState.sources.push(line.source);
  logState.entries.push(line);
  if (logState.entries.length > logState.max) logState.entries.splice(0, logState.entries.length - logState.max);
  if (!logState.filter || line.source === logState.filter) {
    for (const v of logViews()) {
      v.append(logLineElement(line));
      while (v.childElementCount > logState.max) v.firstElementChild.remove();
    }
    scrollLogViews();
  }
  updateLogCount();
  updateFilterChoices();
  drawLastLog();
  const shown = currentPageDef();
  if (!(shown && shown.readsLog)) {
    logState.unread += 1;
    drawBadge();
  }
}

function clearLog() {
  logState.entries = [];
  logState.count = 0;
  for (const v of logViews()) v.textContent = '';
  updateLogCount();
}

function levelWord(level) {
  if (level === 'error') return '错误';
  if (level === 'ok') return '完成';
  return '信息';
}

function exportStamp(d) {
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}_${pad(d.getHours())}${pad(d.getMinutes())}`;
}

function frameworkLog(level, msg) { appendLog({ ts: now(), source: '', level, msg }); }

async function exportLog() {
  const lines = logState.entries.map((e) =>
    `${e.ts}\t${e.source ? '[' + e.source + ']' : ''}\t${levelWord(e.level)}\t${e.msg}`);
  if (!lines.length) {
    frameworkLog('info', '当前没有日志可导出。');
    return;
  }
  let path;
  try {
    path = await T.dialog.save({
      title: '导出运行日志',
      defaultPath: '运行日志_' + exportStamp(new Date()) + '.txt',
      filters: [{ name: '文本文件', extensions: ['txt'] }],
    });
  } catch (e) {
    frameworkLog('error', '导出失败：' + errText(e));
    return;
  }
  if (path === null || path === undefined) return;
  try {
    await invoke('save_log_text', { path, content: lines.join('\r\n') });
    frameworkLog('ok', '日志已导出：' + path);
  } catch (e) {
    frameworkLog('error', '导出失败：' + errText(e));
  }
}

function onLogAction(action) {
  if (action === 'clear') clearLog();
  else if (action === 'export') exportLog();
  else if (action === 'open-out') openDir(globalSettings ? globalSettings.defaultOutputDir : '');
}

// ---------- preview ----------
// A run's previews belong to its page: while that page is shown they go to its own preview box
// (an #inline-preview box in its table, or what its onPreview hook shows them in), so nothing
// covers the stop button or the sidebar. The overlay opens only for a shown task page without a
// box (or a preview of no page), and once the user has closed it, it stays closed for the rest of
// that run. A preview never covers another page: it is kept for its page's box and dropped from
// view.

// The last preview of each task id (shown in the page's box when the page is shown again during
// or after its run), and the task ids whose overlay the user closed during their current run.
const lastPreviews = new Map();
const previewClosedRuns = new Set();

function showPreview(url) {
  const img = document.getElementById('preview-img');
  const layer = document.getElementById('preview-layer');
  img.src = url;
  layer.hidden = false;
  showInlinePreview(url);
}

// Puts a picture into the shown page's own preview box (its onPreview hook, or the framework's
// box #inline-preview of its table); false when the page has none.
function showInlinePreview(url) {
  const def = currentPageDef();
  if (def && def.onPreview && def.onPreview(url)) return true;
  const inline = document.getElementById('inline-preview');
  if (!inline) return false;
  const pic = document.createElement('img');
  pic.src = url;
  pic.alt = '预览';
  inline.replaceChildren(pic);
  return true;
}

// Closing the overlay keeps it closed for the runs now going on.
function closePreview() {
  const layer = document.getElementById('preview-layer');
  if (!layer.hidden) for (const id of runningTasks) previewClosedRuns.add(id);
  layer.hidden = true;
}

function onPreview(payload) {
  const url = payload ? payload.dataUrl : undefined;
  const id = payload ? payload.taskId : undefined;
  if (typeof id !== 'string' || !pageDef(id)) {
    showPreview(url);  // a preview of no page's task
    return;
  }
  lastPreviews.set(id, url);
  if (currentPageId !== id || showInlinePreview(url) || previewClosedRuns.has(id)) return;
  showPreview(url);
}

// A page shown anew shows its task's last preview in its #inline-preview box.
function restoreInlinePreview(id) {
  const inline = document.getElementById('inline-preview');
  if (inline && lastPreviews.has(id)) showInlinePreview(lastPreviews.get(id));
}

function onTaskDone(payload) {
  const id = payload ? payload.taskId : undefined;
  if (runningTasks.has(id)) runEnded.set(id, Date.now());
  setRunning(id, false);
}

// ---------- start ----------

function listen(event, handler) {
  try {
    Promise.resolve(T.listen(event, (e) => handler(e ? e.payload : undefined))).catch(() => {});
  } catch (_) { /* no bridge */ }
}

// Enter or Space on a focused element that acts as a button but is none (sidebar entries, the
// settings entry, theme cards) clicks it, as they do on a real button.
function pressOnKey(e) {
  if ((e.key !== 'Enter' && e.key !== ' ') || e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.matches('[role="button"]:not(button)')) return;
  e.preventDefault();
  t.click();
}

// Control+Z undoes and Control+Shift+Z or Control+Y redoes the last edits of a text field (the
// web view of every platform, WebKitGTK included, which binds no key to them). True when handled.
function undoKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  const k = (e.key || '').toLowerCase();
  if (k !== 'z' && k !== 'y') return false;
  const t = e.target;
  const editable = t instanceof HTMLTextAreaElement
    || (t instanceof HTMLInputElement && /^(text|search|number|url|email|tel|password)$/.test(t.type))
    || (t instanceof HTMLElement && t.isContentEditable);
  if (!editable) return false;
  e.preventDefault();
  document.execCommand(k === 'y' || e.shiftKey ? 'redo' : 'undo');
  return true;
}

function installDocumentHandlers() {
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  document.addEventListener('keydown', (e) => {
    const k = (e.key || '').toLowerCase();
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (k === 'p' || k === 's')) {
      e.preventDefault();
      return;
    }
    if (undoKey(e)) return;
    if (e.key === 'Escape' && !document.getElementById('preview-layer').hidden) closePreview();
    pressOnKey(e);
  });
  const onFormEvent = (e) => {
    const host = pageHost();
    if (host && e.target instanceof Node && host.contains(e.target)) persistForm(currentPageId);
  };
  document.addEventListener('input', onFormEvent);
  document.addEventListener('change', onFormEvent);
  document.addEventListener('click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    const act = t.closest('[data-log-action]');
    if (act) { onLogAction(act.dataset.logAction); return; }
    const item = t.closest('.nav-item');
    if (item && item.dataset.page) { switchPage(item.dataset.page); return; }
    if (t.closest('#nav-collapse')) { toggleCollapse(); return; }
    if (t.closest('#theme-toggle')) { toggleTheme(); return; }
    if (t.closest('#preview-close') || t.id === 'preview-layer') closePreview();
  });
  document.addEventListener('change', (e) => {
    const t = e.target;
    if (t instanceof Element && t.classList.contains('log-filter')) {
      logState.filter = t.value;
      redrawLogViews();
    }
  });
}

async function start() {
  try {
    globalSettings = await invoke('get_settings');
    settingsConfirmed = true;
  } catch (_) {
    globalSettings = { theme: 'light', maxLogLines: 2000, defaultOutputDir: '' };
  }
  applyTheme(globalSettings.theme || 'light');
  logState.max = Number(globalSettings.maxLogLines) || 2000;
  try {
    const fonts = await invoke('list_fonts');
    window.__fonts = fonts.filter((f) => f.available).map((f) => ({ v: f.name, label: f.name }));
  } catch (_) {
    window.__fonts = [{ v: '微软雅黑', label: '微软雅黑' }];
  }
  buildSidebar();
  const last = load('last-page');
  switchPage(last && pageDef(last) ? last : (ALL_PAGES.find((p) => p.start) || ALL_PAGES[0]).id);
  frameworkLog('ok', `${PRODUCT} ${VERSION} 已启动。`);
  frameworkLog('info', '提示：视频截图 / 分辨率分类需要 ffmpeg，可在【全局设置】中配置路径。');
  frameworkLog('info', '提示：所有处理过程都记在左侧【运行日志】页，可按功能过滤或导出为文本。');
}

(function boot() {
  const theme = load('app-theme');
  if (theme === 'dark' || theme === 'light') document.body.setAttribute('data-theme', theme);
  if (load('nav-collapsed') === '1') document.getElementById('app').classList.add('collapsed');
  drawCollapseButton();
  const gear = $('#nav-bottom .nav-item .icon');
  if (gear) gear.innerHTML = ICONS.gear;
  listen('log', appendLog);
  listen('preview', onPreview);
  listen('task_done', onTaskDone);
  installDocumentHandlers();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
