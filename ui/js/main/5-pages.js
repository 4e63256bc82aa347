// The framework, part 5: page registration, the page host, the action bar and runs.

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
  const rest = running ? 0 : restLeft(def.id);
  if (rest > 0) setTimeout(drawActionBar, rest + 10);
  // The bar is drawn anew only when what it shows changes: a button replaced between the press
  // and the release of a click would lose that click.
  const state = `${def.id}|${running}|${rest > 0}`;
  if (bar.dataset.state === state) return;
  bar.dataset.state = state;
  const focused = barFocus(bar);
  bar.textContent = '';
  const run = el('button', 'btn' + (running ? ' stop' : ''), running ? '■ 停止' : (def.runText || '▶ 开始处理'));
  run.id = 'run-btn';
  run.type = 'button';
  if (rest > 0) {
    // A click meant for the stop button that lands just after the run ended starts nothing.
    run.disabled = true;
    run.classList.add('resting');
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
  refocusBar(bar, focused);
}

// The id of the bar's control that has the focus, or of the one that could not take it back when
// the bar was last drawn (a resting run button) while nothing else has taken it since.
function barFocus(bar) {
  const at = document.activeElement;
  if (at && at !== document.body) return bar.contains(at) ? at.id : '';
  return bar.dataset.focus || '';
}

// Gives the focus to the redrawn control (none for an empty id); one that cannot take it yet is
// remembered for the next drawing.
function refocusBar(bar, id) {
  const control = id ? document.getElementById(id) : null;
  if (control) control.focus();
  bar.dataset.focus = control && document.activeElement !== control ? id : '';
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
    if (def.onSyncStart) def.onSyncStart();
    invoke(built.cmd, { args: built.args }).then((res) => {
      if (def.onSyncResult) def.onSyncResult(res, built.args);
    }, (e) => {
      pageLog(def, 'error', '生成失败：' + errText(e));
      if (def.onSyncError) def.onSyncError(e);
    });
    return;
  }
  const question = def.confirmRun ? def.confirmRun(data, built.args) : '';
  if (!question) {
    startTask(def, built);
    return;
  }
  // A run that will delete the user's files asks first; "取消" starts nothing.
  const opener = document.getElementById('run-btn');
  confirmInPage(question, { title: def.title, ok: '继续', opener }).then((yes) => {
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
// focus, so Enter does not confirm by mistake. While it is open the focus stays on its buttons
// (Tab and Shift+Tab go from one to the other) and everything behind it is inert; once it closes,
// the focus goes back to `opener` (what had it when the question opened, unless given).
function confirmInPage(text, { title = '', ok = '确定', cancel = '取消', opener = document.activeElement } = {}) {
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
    const buttons = [no, yes];
    const behind = Array.from(document.body.children).filter((e) => !e.inert);
    const done = (answer) => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocus, true);
      for (const e of behind) e.inert = false;
      layer.remove();
      if (opener && opener.isConnected) opener.focus();
      resolve(answer);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        done(false);
      } else if (e.key === 'Tab') {
        e.preventDefault();
        e.stopPropagation();
        const at = buttons.indexOf(document.activeElement);
        buttons[(at + (e.shiftKey ? buttons.length - 1 : 1)) % buttons.length].focus();
      } else if (!buttons.includes(e.target)) {
        // A key meant for what lies behind the question does nothing there.
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onFocus = (e) => { if (!card.contains(e.target)) no.focus(); };
    no.addEventListener('click', () => done(false));
    yes.addEventListener('click', () => done(true));
    layer.addEventListener('click', (e) => { if (e.target === layer) done(false); });
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocus, true);
    for (const e of behind) e.inert = true;
    document.body.append(layer);
    no.focus();
  });
}
