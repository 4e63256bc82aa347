// The title-list page: multiplies a list of titles by running numbers or by keywords set before
// or after each title, in the page alone (it sends no command).
'use strict';

const TITLE_FISSION_FIELDS = [
  card('原标题库（每行一个）', [
    { name: 'titles', kind: 'area', label: '原标题', rows: 10, placeholder: '每行一个标题' },
  ], { single: true }),
  card('裂变方式', [
    { name: 'mode', kind: 'radio', label: '裂变方式', def: 'addnum',
      options: [{ v: 'addnum', label: '加数字序号' }, { v: 'prefix', label: '加前缀' }, { v: 'suffix', label: '加后缀' }] },
    { name: 'startNum', kind: 'num', label: '起始序号', def: 1 },
    { name: 'punctuation', kind: 'text', label: '标点/分隔符', placeholder: '如：、- _ |' },
    { name: 'keywords', kind: 'area', label: '前缀/后缀关键词', rows: 6, placeholder: '每行一个，仅加前缀/加后缀时使用' },
  ], { after: '<div class="hint plain">点【开始裂变】后新标题替换上面原标题库内容（原内容可通过浏览器撤销，建议先自行备份）。</div>' }),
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
    if (area) area.value = made.out.join('\n');
    persistForm(def.id);
    pageLog(def, 'ok', `裂变完成：${made.titles.length} 个标题 → ${made.out.length} 个新标题`);
    return null;
  },
});
