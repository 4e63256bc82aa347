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
// line and the badge have not seen; `pin` keeps a redraw's views at their end while they fill.
const logDraw = { lines: [], first: 0, from: 0, to: 0, frame: 0, news: false, pin: false };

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

// Brings the views a slice closer to `lines`: the newest lines first, at the end (all of the views
// anew when more have come than a slice holds), then older ones above them. Lines the cap has
// already dropped are never drawn. Answers whether older lines are still to be drawn.
function drawLogSlice() {
  const d = logDraw;
  trimLogLines(logState.max);
  const views = logViews();
  const end = d.first + d.lines.length;
  const [from, to] = [d.from, d.to];
  let room = LOG_SLICE;
  if (end - d.to > room || d.to < d.first) {
    for (const v of views) v.textContent = '';
    d.from = d.to = Math.max(d.first, end - room);
  }
  if (d.to < end) {
    drawLogRows(views, d.to, end, 'append');
    room -= end - d.to;
    d.to = end;
  }
  if (d.from < d.first) {
    for (const v of views) dropFirstRows(v, d.first - d.from);
    d.from = d.first;
  }
  if (room > 0 && d.from > d.first) {
    const start = Math.max(d.first, d.from - room);
    drawLogRows(views, start, d.from, 'prepend');
    d.from = start;
  }
  if (d.from !== from || d.to !== to || d.pin) scrollLogViews(d.pin);
  const more = d.from > d.first;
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

// New lines scroll the views to their end unless the auto-scroll box is there and not ticked; a
// redraw (`always`) scrolls them whatever the box says. Ticking the box scrolls nothing by itself:
// the views follow again from the next line on.
function scrollLogViews(always) {
  const auto = $('.log-autoscroll');
  if (!always && auto && !auto.checked) return;
  for (const v of logViews()) v.scrollTop = v.scrollHeight;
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
  for (const v of logViews()) v.textContent = '';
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
