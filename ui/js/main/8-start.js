// The framework, part 8: the start sequence.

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

// The first time a rounded scrolling box such as the run log's view overflows, the web engine's
// compositor builds what it draws such a box with: half a second and more without a graphics card,
// once per page process, during which the window draws no frame. An unseen box of the same kind,
// scrolled and drawn for a few frames once the window has shown its first page, has it built
// before a task's first lines make the view overflow. Its lines are drawn from an attribute (see
// .scroll-warmup in app.css): the page holds no text of it that a select-all could copy.
const WARMUP_FRAMES = 4;

function warmUpScroller() {
  const box = el('div', 'scroll-warmup');
  box.dataset.lines = '运行日志 line\n'.repeat(200);
  box.setAttribute('aria-hidden', 'true');
  document.body.append(box);
  let frames = 0;
  const step = () => {
    if (++frames === 1) box.scrollTop = box.scrollHeight;
    if (frames < WARMUP_FRAMES) requestAnimationFrame(step);
    else box.remove();
  };
  requestAnimationFrame(step);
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
  requestAnimationFrame(() => setTimeout(warmUpScroller, 0));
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
