// The title-list page: multiplies a list of titles by running numbers or by keywords set before
// or after each title, in the page alone (it sends no command).
'use strict';

const TITLE_FISSION_FIELDS = [
  '<div class="title-unstored" id="title-unstored" role="alert" hidden></div>',
  card('原标题库（每行一个）', [
    { name: 'titles', kind: 'area', label: '原标题', rows: 10, placeholder: '每行一个标题' },
  ], { single: true }),
  card('裂变方式', [
    { name: 'mode', kind: 'radio', label: '裂变方式', def: 'addnum',
      options: [{ v: 'addnum', label: '加数字序号' }, { v: 'prefix', label: '加前缀' }, { v: 'suffix', label: '加后缀' }] },
    { name: 'startNum', kind: 'num', label: '起始序号', def: 1 },
    { name: 'punctuation', kind: 'text', label: '标点/分隔符', placeholder: '如：、- _ |' },
    { name: 'keywords', kind: 'area', label: '前缀/后缀关键词', rows: 6, placeholder: '每行一个，仅加前缀/加后缀时使用' },
  ], { after: '<div class="hint plain">点【开始裂变】后新标题替换上面原标题库内容（原内容可通过浏览器撤销，建议先自行备份）。</div>'
    + '<div class="title-undo-row"><button type="button" class="btn mini ghost" id="title-undo-btn" disabled>↶ 恢复裂变前的标题</button></div>' }),
];

// The lines of a text, each trimmed, blank ones dropped; order and repeats kept.
function titleLines(text) {
  return String(text).split('\n').map((s) => s.trim()).filter((s) => s !== '');
}

// The new titles of a form record, or { error } when the mode has nothing to work with.
function fissionTitles(rec) {
  const titles = titleLines(rec.titles);
  if (!titles.length) return { error: '原标题库为空' };
  const sep = rec.punctuation;
  if (rec.mode === 'addnum') return { titles, out: titles.map((t, k) => t + sep + String(rec.startNum + k)) };
  const keywords = titleLines(rec.keywords);
  const prefix = rec.mode === 'prefix';
  if (!keywords.length) return { error: prefix ? '前缀关键词为空' : '后缀关键词为空' };
  const out = [];
  for (const t of titles) for (const k of keywords) out.push(prefix ? k + sep + t : t + sep + k);
  return { titles, out };
}

// The undo the page's hint promises: the list before the last press, brought back by Ctrl+Z in the
// title box while it still shows that press's result, or by the restore button. (The engine's own
// undo of a replaced text area is far too slow for long lists: each line is an edit of its own.)
// Both null when there is nothing to restore.
let titleListBefore = null;
let titleListAfter = null;

function drawTitleUndo() {
  const b = document.getElementById('title-undo-btn');
  if (b) b.disabled = titleListBefore === null;
}

// The restore button: the list as it was before the last press comes back (and is stored).
function restoreTitlesBefore() {
  const area = pageHost().querySelector('[name="titles"]');
  if (!area || titleListBefore === null) return;
  area.value = titleListBefore;
  titleListBefore = null;
  titleListAfter = null;
  drawTitleUndo();
  const kept = keepTitleForm(area);
  pageLog('title-fission', 'info', '已恢复裂变前的标题');
  if (!kept) pageLog('title-fission', 'error', '标题库太大，无法保存到本机存储：关闭程序后不会恢复，请先复制保存。');
}

// A list too large for the browser's storage is kept here for the rest of the session (shown
// again when the page comes back) and the page says it was not stored; null when all is stored.
let titleListUnstored = null;

function unstoredWarning(lines, what = '标题库') {
  return `${what}（${lines} 行）太大，无法保存到本机存储：本次运行中切换页面仍会保留，`
    + '但关闭程序后不会恢复，请先复制保存。';
}

// The warning stands whole at the top of the page for as long as the list shown is not stored.
function drawUnstoredWarning() {
  const note = document.getElementById('title-unstored');
  if (!note) return;
  note.hidden = titleListUnstored === null;
  note.textContent = note.hidden ? '' : unstoredWarning(titleLines(titleListUnstored).length);
}

// Stores the page's form; when the titles are too large, stores the form without them (so no older
// list comes back after a restart) and keeps them in memory. True when all was stored.
function keepTitleForm(area) {
  if (persistForm('title-fission')) {
    titleListUnstored = null;
    drawUnstoredWarning();
    return true;
  }
  titleListUnstored = area ? area.value : null;
  const form = collectForm('title-fission');
  form.titles = '';
  store('form:title-fission', JSON.stringify(form));
  drawUnstoredWarning();
  return false;
}

page({
  id: 'title-fission',
  title: '标题库裂变',
  source: '标题裂变',
  icon: '✍️',
  group: 5,
  desc: '给标题批量加 数字序号 / 前缀 / 后缀，生成新的标题库。',
  runText: '▶ 开始裂变',
  fields: TITLE_FISSION_FIELDS,
  // Works in the page: the new list replaces the title text area; nothing is sent.
  build(d) {
    const def = pageDef('title-fission');
    const made = fissionTitles(recordFrom(TITLE_FISSION_FIELDS, d));
    if (made.error) {
      pageLog(def, 'error', made.error);
      return null;
    }
    const area = pageHost().querySelector('[name="titles"]');
    if (area) {
      titleListBefore = area.value;
      titleListAfter = made.out.join('\n');
      area.value = titleListAfter;
    }
    drawTitleUndo();
    const kept = keepTitleForm(area);
    pageLog(def, 'ok', `裂变完成：${made.titles.length} 个标题 → ${made.out.length} 个新标题`);
    if (!kept) {
      pageLog(def, 'error', unstoredWarning(made.out.length, '新标题库'));
      document.getElementById('title-unstored')?.scrollIntoView({ block: 'nearest' });
    }
    return null;
  },
  onMounted(host) {
    const area = host.querySelector('[name="titles"]');
    if (!area) return;
    if (titleListUnstored !== null) area.value = titleListUnstored;
    drawTitleUndo();
    drawUnstoredWarning();
    const undo = host.querySelector('#title-undo-btn');
    if (undo) undo.addEventListener('click', restoreTitlesBefore);
    // Edits of a list that could not be stored are kept in memory as well (the framework has
    // already tried to store them).
    area.addEventListener('input', () => { if (titleListUnstored !== null) keepTitleForm(area); });
    area.addEventListener('keydown', (e) => {
      const undo = (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.key || '').toLowerCase() === 'z';
      if (!undo || titleListBefore === null || area.value !== titleListAfter) return;
      e.preventDefault();
      e.stopPropagation();
      restoreTitlesBefore();
    });
  },
});
