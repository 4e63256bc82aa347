// The framework, part 6: the run log.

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

// The most rows one frame adds to the log views. A row's layout (more so for a wrapped path) is
// the cost of a frame, so a burst of lines is drawn a slice at a time and the window keeps
// drawing frames at any line rate.
const LOG_SLICE = 100;

// What the views are to show and how far they have got. `lines` holds the newest lines that pass
// the filter, at most logState.max once trimmed, the first numbered `first`; the views hold the
// rows of the numbers from..to-1. `news` marks lines the count, the filter choices, the last-log
// line and the badge have not seen; `pin` keeps a redraw's views at their end while they fill,
// until the reader scrolls or touches the auto-scroll box; `moved` notes that the reader scrolled
// since the views were last put at their end.
const logDraw = { lines: [], first: 0, from: 0, to: 0, frame: 0, news: false, pin: false, moved: false };

// Per view: the scroll position the run log gave it last (a scroll to anywhere else is the
// reader's) and, while the view holds still, the reader's place: the row at its top and how far
// below the view's top edge that row stood.
const logPlaces = new WeakMap();

function trimLogLines(max) {
  const extra = logDraw.lines.length - max;
  if (extra <= 0) return;
  logDraw.lines.splice(0, extra);
  logDraw.first += extra;
}

function askLogFrame() {
  if (!logDraw.frame) logDraw.frame = requestAnimationFrame(drawLogFrame);
}

// One frame of the run log: what lies outside the views once for every line since the last frame,
// then at most a slice of rows into the views.
function drawLogFrame() {
  logDraw.frame = 0;
  if (logDraw.news) {
    logDraw.news = false;
    updateLogCount();
    updateFilterChoices();
    drawLastLog();
    drawBadge();
  }
  if (drawLogSlice()) askLogFrame();
}

// Brings the views a slice closer to `lines`, newest lines first. Views that follow get the newest
// lines at the end (all of the views anew when more have come than a slice holds), then older ones
// above them, and end scrolled to their end. Views that hold still for their reader are never
// emptied under the reader: new rows go at the end a slice at a time, rows leave the top only when
// the cap drops them, and the reader's row stays where it is on screen. Lines the cap has already
// dropped are never drawn. Answers whether rows are still to be drawn.
function drawLogSlice() {
  const d = logDraw;
  trimLogLines(logState.max);
  const views = logViews();
  const end = d.first + d.lines.length;
  const follow = d.pin || (logAutoScrolls() && (end > d.to || !d.moved));
  const places = follow ? [] : views.map(readerPlace);
  const [from, to] = [d.from, d.to];
  let room = LOG_SLICE;
  if (d.to < d.first || (follow && end - d.to > room)) {
    for (const v of views) v.textContent = '';
    d.from = d.to = follow ? Math.max(d.first, end - room) : d.first;
  }
  if (d.from < d.first) {
    for (const v of views) dropFirstRows(v, d.first - d.from);
    d.from = d.first;
  }
  const upto = Math.min(end, d.to + room);
  if (d.to < upto) {
    drawLogRows(views, d.to, upto, 'append');
    room -= upto - d.to;
    d.to = upto;
  }
  if (room > 0 && d.from > d.first) {
    const start = Math.max(d.first, d.from - room);
    drawLogRows(views, start, d.from, 'prepend');
    d.from = start;
  }
  if (!follow) {
    if (d.from !== from) keepPlaces(views, places);
  } else if (d.from !== from || d.to !== to || d.pin) scrollLogViews(views);
  const more = d.from > d.first || d.to < end;
  if (!more) d.pin = false;
  return more;
}

function drawLogRows(views, from, to, where) {
  const lines = logDraw.lines.slice(from - logDraw.first, to - logDraw.first);
  for (const v of views) v[where](logFragment(lines));
}

function dropFirstRows(view, n) {
  for (let i = 0; i < n && view.firstElementChild; i++) view.firstElementChild.remove();
}

// New lines scroll the views to their end unless the auto-scroll box is there and not ticked.
// Ticking the box scrolls nothing by itself: the views follow again from the next line on.
function logAutoScrolls() {
  const auto = $('.log-autoscroll');
  return !auto || auto.checked;
}

// Scrolls the views to their end: all sizes read first, then all positions set, so the rows are
// laid out once however many views there are.
function scrollLogViews(views) {
  const ends = views.map((v) => v.scrollHeight);
  views.forEach((v, i) => setLogScroll(v, ends[i], false));
  logDraw.moved = false;
}

// What the run log knows of a view (see logPlaces).
function logPlace(view) {
  if (!logPlaces.has(view)) logPlaces.set(view, { top: view.scrollTop, row: null, y: 0 });
  return logPlaces.get(view);
}

function setLogScroll(view, top, keepRow) {
  if (view.scrollTop !== top) view.scrollTop = top;
  const place = logPlace(view);
  place.top = view.scrollTop;
  if (!keepRow) place.row = null;
}

// Where the reader of a held view is: the place kept since the reader last scrolled, or else the
// first row that reaches below the view's top edge (found by halving: the rows lie in order).
function readerPlace(view) {
  const place = logPlace(view);
  if (place.row && place.row.isConnected) return place;
  const rows = view.children;
  const edge = view.getBoundingClientRect().top;
  let [lo, hi] = [0, rows.length];
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].getBoundingClientRect().bottom > edge) hi = mid;
    else lo = mid + 1;
  }
  place.row = rows[lo] || null;
  place.y = place.row ? rowOffset(view, place.row) : 0;
  return place;
}

function rowOffset(view, row) {
  return row.getBoundingClientRect().top - view.getBoundingClientRect().top;
}

// Scrolls each held view so that its reader's row stands where it stood; a view whose row the cap
// dropped shows its first row at the top. The rows are laid out once, before any view scrolls.
function keepPlaces(views, places) {
  const kept = places.map((p) => p.row && p.row.isConnected);
  const tops = views.map((v, i) => (kept[i] ? v.scrollTop + rowOffset(v, places[i].row) - places[i].y : 0));
  views.forEach((v, i) => setLogScroll(v, Math.round(tops[i]), kept[i]));
}

// A scroll the run log did not make is the reader's: a redraw stops pinning the views to their
// end, and the views keep the reader's new place.
function onLogScroll(e) {
  const kept = logPlaces.get(e.target);
  if (kept && Math.abs(e.target.scrollTop - kept.top) < 1) return;
  logPlaces.delete(e.target);
  logDraw.pin = false;
  logDraw.moved = true;
}

// The lines' elements, ready to be added to a view at once.
function logFragment(lines) {
  const frag = document.createDocumentFragment();
  for (const line of lines) frag.append(logLineElement(line));
  return frag;
}

// Fills the views anew with the shown lines: the newest slice at once, older ones frame by frame.
function redrawLogViews() {
  const d = logDraw;
  d.lines = shownLines().slice();
  d.first = 0;
  d.from = d.to = d.lines.length;
  d.pin = true;
  d.moved = false;
  for (const v of logViews()) {
    v.textContent = '';
    v.onscroll = onLogScroll;
  }
  for (const box of $$('.log-autoscroll')) box.onchange = () => { logDraw.pin = false; };
  if (drawLogSlice()) askLogFrame();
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

// Keeps the line and has it shown at the next frame; the views, the count, the filter choices, the
// last-log line and the badge are drawn there once for all the lines that came since.
function appendLog(line) {
  if (!line || typeof line !== 'object') return;
  logState.count += 1;
  logState.last = line;
  if (line.source && !logState.sources.includes(line.source)) logState.sources.push(line.source);
  logState.entries.push(line);
  if (logState.entries.length > logState.max) logState.entries.splice(0, logState.entries.length - logState.max);
  if (!logState.filter || line.source === logState.filter) {
    logDraw.lines.push(line);
    // Between frames the waiting lines stay within twice the cap.
    if (logDraw.lines.length >= 2 * logState.max) trimLogLines(logState.max);
  }
  const shown = currentPageDef();
  if (!(shown && shown.readsLog)) logState.unread += 1;
  logDraw.news = true;
  askLogFrame();
}

function clearLog() {
  logState.entries = [];
  logState.count = 0;
  logDraw.lines = [];
  logDraw.first = logDraw.from = logDraw.to = 0;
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
