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

function scrollLogViews() {
  const views = logViews();
  if (!views.length) return;
  const auto = $('.log-autoscroll');
  if (auto && !auto.checked) return;
  for (const v of views) v.scrollTop = v.scrollHeight;
}

// The lines' elements, ready to be added to a view at once.
function logFragment(lines) {
  const frag = document.createDocumentFragment();
  for (const line of lines) frag.append(logLineElement(line));
  return frag;
}

function redrawLogViews() {
  dropQueuedLines();
  const lines = shownLines();
  for (const v of logViews()) {
    v.textContent = '';
    v.append(logFragment(lines));
    v.scrollTop = v.scrollHeight;
  }
  updateLogCount();
  updateFilterChoices();
}

// Lines wait for the next frame to be added to the shown views: a burst of lines is laid out and
// scrolled once per frame, not once per line, so the window keeps answering at any line rate.
const logQueue = { lines: [], frame: 0 };

function queueLogLine(line) {
  logQueue.lines.push(line);
  if (logQueue.lines.length > logState.max) logQueue.lines.shift();
  if (!logQueue.frame) logQueue.frame = requestAnimationFrame(drawQueuedLines);
}

function drawQueuedLines() {
  const lines = logQueue.lines;
  logQueue.lines = [];
  logQueue.frame = 0;
  if (!lines.length) return;
  for (const v of logViews()) {
    v.append(logFragment(lines));
    while (v.childElementCount > logState.max) v.firstElementChild.remove();
  }
  scrollLogViews();
}

function dropQueuedLines() {
  if (logQueue.frame) cancelAnimationFrame(logQueue.frame);
  logQueue.lines = [];
  logQueue.frame = 0;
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
  if ((!logState.filter || line.source === logState.filter) && logViews().length) queueLogLine(line);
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
  dropQueuedLines();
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
