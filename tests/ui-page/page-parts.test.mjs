// The parts pages are built from: field tables (form and record from one table), the page log
// helper, and the text-PNG page's theme grid and preview stage mounted by another page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, calls } from './page-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const lastLine = (page) => page.evaluate(() => logState.last && [logState.last.source, logState.last.level, logState.last.msg]);

// A task page written only as a field table and a command; its log lines carry its task title.
const TABLE_PAGE = `
const DEMO_FIELDS = [
  card('素材 <em>说明</em>', [
    { name: 'srcDir', kind: 'dir', label: '素材目录', placeholder: '选个目录', need: '请先选择素材目录', trim: true },
    { name: 'count', kind: 'num', label: '数量', def: 12 },
    { name: 'offset', kind: 'num', label: '偏移', def: 3, zero: true },
    { name: 'threads', kind: 'num', label: '线程', def: 4, min: 1, max: 16 },
    { name: 'title', kind: 'text', label: '标题', def: '默认标题', placeholder: '写标题' },
    { name: 'mode', kind: 'radio', label: '模式', options: [{ v: 'a', label: 'A' }, { v: 'b', label: 'B' }], def: 'b' },
    { name: 'fmt', kind: 'select', label: '格式', options: () => ['jpg', 'png'], def: 'png' },
    { name: 'on', kind: 'check', label: '开关', def: true },
    { name: 'note', kind: 'area', label: '备注', def: 'x', rows: 3 },
    { name: 'tint', kind: 'color', label: '颜色', def: '#00ff00' },
    { name: 'list', kind: 'file', label: '列表', exts: ['txt'] },
  ], { after: '<div class="hint">提示</div>' }),
  card('', [
    { name: 'saveDir', kind: 'dir', label: '保存目录',
      need: (d) => (d.mode === 'a' && !String(d.saveDir || '').trim() ? '模式 A 需要保存目录' : '') },
    { name: 'draft', kind: 'text', label: '草稿', send: false },
  ], { single: true }),
  { name: 'doubled', value: (d) => fieldNumber(d.count, { def: 12 }) * 2 },
  '<div id="tail"></div>',
];
page({ id: 'table-demo', title: '表格演示页', source: '表格任务', icon: '🧪', group: 2, cmd: 'task_table_demo',
  fields: DEMO_FIELDS });
`;

const DEFAULT_RECORD = { srcDir: '', count: 12, offset: 3, threads: 4, title: '默认标题', mode: 'b', fmt: 'png', on: true,
  note: 'x', tint: '#00ff00', list: '', saveDir: '', doubled: 24 };

test('a field table gives the form through the F builders and the record with the same defaults', async () => {
  const page = await openPage(browser, { extraScript: TABLE_PAGE, responses: { task_table_demo: { ok: null } } });
  const html = await page.evaluate(() => [pageDef('table-demo').render(),
    '<div class="card"><div class="card-title">素材 <em>说明</em></div><div class="form-grid">'
      + F.dir('srcDir', '素材目录', '选个目录') + F.num('count', '数量', 12) + F.num('offset', '偏移', 3)
      + F.num('threads', '线程', 4) + F.text('title', '标题', '默认标题', '写标题')
      + F.radio('mode', '模式', [{ v: 'a', label: 'A' }, { v: 'b', label: 'B' }], 'b')
      + F.select('fmt', '格式', ['jpg', 'png'], 'png') + F.check('on', '开关', true) + F.area('note', '备注', 'x', 3)
      + F.color('tint', '颜色', '#00ff00') + F.file('list', '列表', '', ['txt'])
      + '</div><div class="hint">提示</div></div>'
      + '<div class="card"><div class="form-grid single">' + F.dir('saveDir', '保存目录') + F.text('draft', '草稿')
      + '</div></div><div id="tail"></div>']);
  assert.equal(html[0], html[1]);

  await page.click('.nav-item[data-page="table-demo"]');
  assert.deepEqual(await page.evaluate(() => recordFrom(DEMO_FIELDS, collectForm('table-demo'))), DEFAULT_RECORD,
    'the untouched form is the record of the defaults');
  assert.deepEqual(await page.evaluate(() => recordFrom(DEMO_FIELDS, {})), DEFAULT_RECORD,
    'so is a form that has none of the fields');

  // The run button: the table's checks in order, logged under the task title; then the exact record.
  await page.fill('#f-srcDir', '   ');
  await page.click('#run-btn');
  assert.deepEqual(await lastLine(page), ['表格任务', 'error', '请先选择素材目录']);
  await page.fill('#f-srcDir', '/in');
  await page.check('input[name="mode"][value="a"]');
  await page.fill('#f-saveDir', ' ');
  await page.click('#run-btn');
  assert.deepEqual(await lastLine(page), ['表格任务', 'error', '模式 A 需要保存目录']);
  assert.deepEqual(await calls(page, 'task_table_demo'), []);
  await page.fill('#f-saveDir', '/out');
  await page.fill('#f-count', '5');
  await page.fill('#f-offset', '0');
  await page.fill('#f-title', '');
  await page.fill('#f-draft', '不发送');
  await page.uncheck('#f-on');
  await page.click('#run-btn');
  assert.deepEqual(await calls(page, 'task_table_demo'), [{ cmd: 'task_table_demo', args: { taskId: 'table-demo',
    args: { ...DEFAULT_RECORD, srcDir: '/in', count: 5, offset: 0, mode: 'a', on: false, saveDir: '/out', doubled: 10 } } }]);

  // A record shown in the form: missing or empty values show the defaults, 0 and false stay.
  await page.evaluate(() => fillFields(DEMO_FIELDS, { srcDir: '/x', count: 0, title: '', mode: null, on: false }));
  assert.deepEqual(await page.evaluate(() => collectForm('table-demo')), { srcDir: '/x', count: '0', offset: '3',
    threads: '4', title: '默认标题', mode: 'b', fmt: 'png', on: false, note: 'x', tint: '#00ff00', list: '', saveDir: '',
    draft: '' });
  assert.deepEqual(await page.evaluate(() => Object.keys(recordFrom(DEMO_FIELDS, {}, ['mode', 'count', 'nothing']))),
    ['mode', 'count'], 'a key order of its own, keys without a row left out');
});

test('number fields: empty, 0 or no number take the default unless 0 counts; min and max hold the rest', async () => {
  const page = await openPage(browser, { extraScript: TABLE_PAGE });
  const cases = [
    // [field text, count (0 takes the default), offset (0 counts), threads (1..16)]
    ['', 12, 3, 4],
    [undefined, 12, 3, 4],
    ['0', 12, 0, 4],
    ['abc', 12, 3, 4],
    ['12abc', 12, 3, 4],
    ['Infinity', 12, 3, 4],
    [' 7 ', 7, 7, 7],
    ['-5', -5, -5, 1],
    ['2.5', 2.5, 2.5, 2.5],
    ['99', 99, 99, 16],
    ['1e2', 100, 100, 16],
  ];
  const got = await page.evaluate((texts) => texts.map((t) => {
    const r = recordFrom(DEMO_FIELDS, { count: t, offset: t, threads: t });
    return [t, r.count, r.offset, r.threads];
  }), cases.map((c) => c[0]));
  assert.deepEqual(got, cases);
});

test('page log lines carry the task title, else the page title', async () => {
  const page = await openPage(browser, { extraScript: TABLE_PAGE
    + "page({ id: 'plain-demo', title: '无任务名', icon: '🧪', group: 2 });" });
  const lines = await page.evaluate(() => {
    pageLog('table-demo', 'info', '一');
    pageLog(pageDef('plain-demo'), 'ok', '二');
    pageLog('no-such-page', 'error', '三');
    return logState.entries.slice(-3).map((l) => [l.source, l.level, l.msg]);
  });
  assert.deepEqual(lines, [['表格任务', 'info', '一'], ['无任务名', 'ok', '二'], ['', 'error', '三']]);
  // The framework's own complaint names the page as its task does, so the run log's filter lists
  // one source per page.
  await page.evaluate(() => { pageDef('table-demo').build = () => { throw new Error('坏了'); }; });
  await page.click('.nav-item[data-page="table-demo"]');
  await page.click('#run-btn');
  assert.deepEqual(await lastLine(page), ['表格任务', 'error', '参数错误：坏了']);
});

// Another page mounting the theme grid and the stage under its own ids, as the cover page does.
const PARTS_PAGE = `
const THEMES = [
  { id: 1, name: 'neon_city', desc: '霓虹都市', text: '#ff00ff', glow: '#00ffff', accent: '#ffffff' },
  { id: 2, name: 'gold', desc: '黄金 NEON 风', text: '#ffd700', glow: '#aa8800', accent: '#000000' },
  { id: 3, name: 'ice', desc: '冰蓝', text: '#e0f7ff', glow: '#88ccff', accent: '#004488' },
];
page({ id: 'parts-demo', title: '部件演示', icon: '🧪', group: 2,
  render: () => '<div class="card" id="gridHost"></div><div class="card" id="stageHost"></div>',
  onMounted(host) {
    window.__picked = [];
    window.__grid = pngThemeGrid($('#gridHost', host), { prefix: 'ai', label: (t) => t.desc,
      title: (t) => '#' + t.id + ' ' + t.name, onPick: (id) => window.__picked.push(id) });
    window.__grid.fill(THEMES);
    window.__stage = pngPreviewStage($('#stageHost', host), { prefix: 'ai' });
  } });
`;

test('the theme grid and the preview stage serve another page under its own ids', async () => {
  const page = await openPage(browser, { extraScript: PARTS_PAGE });
  await page.click('.nav-item[data-page="parts-demo"]');
  const shape = await page.evaluate(() => ({
    ids: ['aiSearch', 'aiGrid', 'aiEmpty', 'aiStageHolder', 'aiStage', 'aiPreview', 'aiBusy']
      .map((id) => document.getElementById(id).className),
    bg: document.getElementById('aiBgImg'),
    empty: $('#aiEmpty').hidden,
    busy: $('#aiBusy').hidden,
    cells: $$('#aiGrid .png-cell').map((c) => [c.dataset.id, c.querySelector('.png-label').textContent, c.title,
      c.tabIndex, c.getAttribute('role'), c.querySelector('.png-swatch').style.background !== '']),
  }));
  assert.deepEqual(shape, {
    ids: ['png-search', 'png-grid', 'png-empty', 'png-stage-holder', 'png-stage dark', 'png-wm', 'png-busy'],
    bg: null, empty: true, busy: true,
    cells: [['1', '#1霓虹都市', '#1 neon_city', 0, 'button', true], ['2', '#2黄金 NEON 风', '#2 gold', 0, 'button', true],
      ['3', '#3冰蓝', '#3 ice', 0, 'button', true]],
  });

  // Picking by click and by Enter or Space on the focused card; marking one card or none.
  await page.click('#aiGrid .png-cell[data-id="2"]');
  await page.focus('#aiGrid .png-cell[data-id="3"]');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  assert.deepEqual(await page.evaluate(() => window.__picked), [2, 3, 3]);
  const marked = () => page.evaluate(() => $$('#aiGrid .png-cell').map((c) => [c.classList.contains('on'), c.getAttribute('aria-pressed')]));
  await page.evaluate(() => window.__grid.mark(2));
  assert.deepEqual(await marked(), [[false, 'false'], [true, 'true'], [false, 'false']]);
  await page.evaluate(() => window.__grid.mark(''));
  assert.deepEqual(await marked(), [[false, 'false'], [false, 'false'], [false, 'false']]);

  // Search: number, name or description, any case; no match shows the note.
  const shown = () => page.evaluate(() => [$$('#aiGrid .png-cell:not([hidden])').map((c) => c.dataset.id), $('#aiEmpty').hidden]);
  for (const [query, expected] of [[' NEON ', [['1', '2'], true]], ['3', [['3'], true]], ['zzz', [[], false]], ['', [['1', '2', '3'], true]]]) {
    await page.fill('#aiSearch', query);
    assert.deepEqual(await shown(), expected, query);
  }

  // The stage takes the canvas's proportions within the holder's width and 420 px, ratios held to 1/8..8.
  const fit = (ratio) => page.evaluate((r) => {
    window.__stage.fit(r);
    const holder = $('#aiStageHolder').clientWidth - 8;
    return [holder, $('#aiStage').offsetWidth, $('#aiStage').offsetHeight];
  }, ratio);
  let [room, w, h] = await fit(1);
  assert.ok(room > 420, 'the holder is wider than the stage is high');
  assert.deepEqual([w, h], [420, 420]);
  [, w, h] = await fit(0.01);
  assert.deepEqual([w, h], [53, 420]);
  [room, w, h] = await fit(100);
  assert.deepEqual([w, h], [room, Math.round(room / 8)]);
  assert.equal(await page.evaluate(() => { window.__stage.busy(true); window.__stage.look('checker', true);
    return [$('#aiBusy').hidden, $('#aiStage').className].join(); }), 'false,png-stage checker has-bg');
  assert.deepEqual(page.errors, []);
});
