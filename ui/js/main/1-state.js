// The page framework: sidebar, page host, form fields and form memory, action bar, run log,
// preview overlay, themes and the start sequence. Function pages register through page().
// The build joins the files of this folder, in name order, into the one script js/main.js; this
// first part holds the constants, the framework's state and small helpers.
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
//   onSyncStart(), onSyncResult(res, args), onSyncError(e)  a `sync` page's command is sent,
//                       answered (with the record it was sent), or failed (the failure is
//                       logged by the framework)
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
