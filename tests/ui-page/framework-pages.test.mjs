// Form fields and form memory, the action bar's run cycle, the run log (cap, badge, filter, clear,
// export) and the settings page, against the stand-in bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, emit, calls, waitStarted, DEMO_PAGES } from './page-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// The run log draws new lines (its views, count, filter choices, last-log line and badge) at the
// next frame, a slice of rows a frame: this waits until the frames it asked for have been drawn
// (callbacks of one frame run in the order they were asked for).
const drawn = (page) => page.evaluate(() => new Promise(function next(r) {
  requestAnimationFrame(() => (logDraw.frame ? next(r) : r()));
}));
const lastLine = (page) => page.evaluate(() => logState.last && [logState.last.source, logState.last.level, logState.last.msg]);

test('form fields: the rows they produce and how they escape', async () => {
  const page = await openPage(browser);
  const html = await page.evaluate(() => ({
    text: F.text('t', '标题', '"<a>&\'', 'ph'),
    num: F.num('n', '数', 5, 'width:80px'),
    sel: F.select('s', '选', ['a', { v: 'b', label: '<B>' }], 'b'),
    selFirst: F.select('s', '选', ['a', 'b'], 'zz'),
    radio: F.radio('r', '单', [{ v: 'x', label: 'X' }, { v: 'y', label: 'Y' }], 'y'),
    check: F.check('c', '勾', true),
    area: F.area('a', '多', '<v>', 3, '"p"'),
    color: F.color('k', '色'),
    file: F.file('f', '文件', '', ['png', 'jpg']),
    dir: F.dir('d', '目录', '选个目录'),
  }));
  assert.equal(html.text, '<div class="field"><label class="flabel" for="f-t">标题</label><div class="fvalue">'
    + '<input type="text" id="f-t" name="t" value="&quot;&lt;a&gt;&amp;&#39;" placeholder="ph"></div></div>');
  assert.equal(html.num, '<div class="field"><label class="flabel" for="f-n">数</label><div class="fvalue">'
    + '<input type="number" id="f-n" name="n" value="5" style="width:80px"></div></div>');
  assert.match(html.sel, /<select id="f-s" name="s"><option value="a">a<\/option><option value="b" selected>&lt;B&gt;<\/option><\/select>/);
  assert.match(html.selFirst, /<option value="a" selected>a<\/option><option value="b">b<\/option>/);
  assert.match(html.radio, /<input type="radio" name="r" value="x"><span>X<\/span>.*<input type="radio" name="r" value="y" checked>/);
  assert.doesNotMatch(html.radio, /id="f-r"/);
  assert.match(html.check, /^<div class="field"><label class="flabel" for="f-c">&nbsp;<\/label>.*<input type="checkbox" id="f-c" name="c" checked><span>勾<\/span>/);
  assert.match(html.area, /^<div class="field col">.*<textarea id="f-a" name="a" rows="3" placeholder="&quot;p&quot;">&lt;v&gt;<\/textarea>/);
  assert.match(html.color, /<input type="color" id="f-k" name="k" value="#ff0000">/);
  assert.match(html.file, /<button type="button" class="btn mini ghost pick" data-target="f" data-type="file" data-exts="png,jpg">浏览<\/button>/);
  assert.match(html.dir, /placeholder="选个目录">.*data-type="dir" data-exts="">浏览</);

  const helpers = await page.evaluate(() => [esc(null), esc(undefined), esc(`<&>"'`), G({ a: '' }, 'a', 7),
    G({ a: 0 }, 'a', 7), G({}, 'a', 7),
    recordFrom([{ name: 'p', kind: 'font', title: '字体' }],
      { pNameX: 1, pSize: '30', pBold: true, pItalic: false, pColor: '', pBorderWidth: '' }).p]);
  assert.deepEqual(helpers, ['', '', '&lt;&amp;&gt;&quot;&#39;', 7, 0, 7,
    { name: '微软雅黑', size: 30, color: '#ff2222', bold: true, italic: false, borderColor: '#ffff00', borderWidth: 2 }]);
});

// A page of the newer row kinds: a slider with its shown value and selects filled on mount.
const ROW_PAGE = `
page({ id: 'rows', title: '行', icon: '🧪', group: 2, cmd: 'task_demo', fields: [card('', [
  { name: 'share', kind: 'slider', label: '比例', min: 0, max: 1, step: 0.01, def: 0.5, zero: true,
    shown: (v) => Math.round(v * 100) + '%', shownId: 'shareVal' },
  { name: 'theme', kind: 'select', label: '主题', fill: 'themes', options: [{ v: '', label: '随机' }] },
  { name: 'style', kind: 'select', label: '风格', fill: 'fontStyles', def: 'bold' },
])] });
`;

test('field rows: a slider shows its value as it moves; filled selects keep a stored choice, else take the default', async () => {
  const lists = {
    png_list_themes: { ok: [{ id: 7, name: 'neon', desc: '霓虹', text: '#f00', glow: '#0f0', accent: '#00f' }] },
    png_list_fonts: { ok: [{ value: 'thin', label: '细' }, { value: 'bold', label: '粗' }] },
  };
  const cases = [
    // [stored form, shown value, theme, style]
    [null, '50%', '', 'thin'],
    [{ share: '0.3', theme: '7', style: 'bold' }, '30%', '7', 'bold'],
    [{ share: '0', theme: '9', style: 'gone' }, '0%', '', 'bold'],
  ];
  for (const [stored, shown, theme, style] of cases) {
    const storage = { 'last-page': 'rows', ...(stored ? { 'form:rows': JSON.stringify(stored) } : {}) };
    const page = await openPage(browser, { extraScript: ROW_PAGE, responses: lists, storage });
    await page.waitForFunction(() => $('#f-style').options.length === 2);
    const state = await page.evaluate(() => [$('#shareVal').textContent, $('#f-theme').value, $('#f-style').value,
      Array.from($('#f-theme').options, (o) => [o.value, o.textContent])]);
    assert.deepEqual(state, [shown, theme, style, [['', '随机'], ['7', '#7 neon · 霓虹']]], JSON.stringify(stored));
    await page.context().close();
  }

  const page = await openPage(browser, { extraScript: ROW_PAGE, responses: lists, storage: { 'last-page': 'rows' } });
  await page.waitForFunction(() => $('#f-style').options.length === 2);
  await page.fill('#f-share', '0.25');
  assert.equal(await page.evaluate(() => $('#shareVal').textContent), '25%');
  await page.click('#run-btn');
  assert.deepEqual((await calls(page, 'task_demo')).map((c) => c.args.args), [{ share: 0.25, theme: '', style: 'thin' }]);

  // A list that cannot be read leaves every filled select with its own entries alone.
  const failed = await openPage(browser, { extraScript: ROW_PAGE, storage: { 'last-page': 'rows' },
    responses: { ...lists, png_list_fonts: { err: '不可用' } } });
  await failed.waitForFunction(() => $('#f-theme').options.length === 1);
  assert.deepEqual(await failed.evaluate(() => [$('#f-style').options.length, recordFrom(pageDef('rows').fields, collectForm('rows'))]),
    [0, { share: 0.5, theme: '', style: 'bold' }]);
});

test('form memory: collected, stored on input, restored on return and after reload', async () => {
  const page = await openPage(browser, { extraScript: DEMO_PAGES });
  await page.click('.nav-item[data-page="demo"]');
  assert.deepEqual(await page.evaluate(() => collectForm('demo')),
    { saveDir: '', name: '', flag: false, count: '3' }, 'an unticked box is false, an unchosen radio absent');
  await page.fill('#f-name', '春天');
  await page.check('#f-flag');
  await page.check('input[name="mode"][value="b"]');
  const stored = { saveDir: '', name: '春天', flag: true, mode: 'b', count: '3' };
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('form:demo'))), stored);

  await page.click('.nav-item[data-page="run-log"]');
  await page.click('.nav-item[data-page="demo"]');
  assert.deepEqual(await page.evaluate(() => collectForm('demo')), stored);
  await page.uncheck('#f-flag');
  await page.reload();
  await waitStarted(page);
  assert.equal(await page.evaluate(() => currentPageId), 'demo');
  assert.deepEqual(await page.evaluate(() => collectForm('demo')), { ...stored, flag: false });

  // A browse button writes the picked path (first of a list) and stores the form.
  await page.evaluate(() => { window.__fake.dialogs.push({ ok: ['/pics/out', '/other'] }); });
  await page.click('.pick[data-target="saveDir"]');
  await page.waitForFunction(() => $('#f-saveDir').value === '/pics/out');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('form:demo'))).saveDir, '/pics/out');
  const dialog = (await page.evaluate(() => window.__fake.calls.filter((c) => c.dialog)))[0];
  assert.deepEqual(dialog.opts, { title: '选择文件夹', directory: true, multiple: false });

  // Unreadable stored forms are ignored.
  await page.evaluate(() => localStorage.setItem('form:demo', '{oops'));
  await page.click('.nav-item[data-page="run-log"]');
  await page.click('.nav-item[data-page="demo"]');
  assert.equal(await page.evaluate(() => $('#f-count').value), '3');
});

test('run button: start, stop request, task_done, refusals and the sync page', async () => {
  const page = await openPage(browser, { extraScript: DEMO_PAGES });
  await page.click('.nav-item[data-page="demo"]');
  const bar = () => page.evaluate(() => [$('#run-btn').textContent, $('#run-btn').classList.contains('stop'),
    $('.action-status').textContent, $('.nav-item[data-page="demo"]').classList.contains('running')]);
  assert.deepEqual(await bar(), ['▶ 开始处理', false, '待机', false]);

  await page.fill('#f-name', 'a');
  await page.click('#run-btn');
  assert.deepEqual((await calls(page, 'task_demo')).map((c) => c.args), [{ taskId: 'demo', args: { name: 'a' } }]);
  assert.deepEqual(await bar(), ['■ 停止', true, '任务运行中，可随时停止…', true]);
  await page.click('#run-btn');
  assert.deepEqual((await calls(page, 'stop_task')).map((c) => c.args), [{ taskId: 'demo' }]);
  assert.deepEqual(await bar(), ['■ 停止', true, '任务运行中，可随时停止…', true], 'the mark stays until task_done');

  await emit(page, 'task_done', { taskId: 'undo-classify', ok: true });
  assert.equal((await bar())[0], '■ 停止');
  await page.click('.nav-item[data-page="run-log"]');
  assert.equal(await page.evaluate(() => $('.nav-item[data-page="demo"]').classList.contains('running')), true);
  await emit(page, 'task_done', { taskId: 'demo', ok: false });
  assert.equal(await page.evaluate(() => $('.nav-item[data-page="demo"]').classList.contains('running')), false);
  await page.click('.nav-item[data-page="demo"]');
  assert.deepEqual(await bar(), ['▶ 开始处理', false, '待机', false]);

  await page.evaluate(() => { window.__fake.responses.task_demo = { err: 'missing field `srcDir`' }; });
  await page.click('#run-btn');
  await page.waitForFunction(() => logState.last.msg.startsWith('调用失败'));
  assert.deepEqual(await lastLine(page), ['演示任务', 'error', '调用失败：missing field `srcDir`']);
  assert.deepEqual(await bar(), ['▶ 开始处理', false, '待机', false]);
  await drawn(page);
  assert.deepEqual(await page.evaluate(() => [$('#action-lastlog').textContent, $('#action-lastlog').className]),
    ['演示任务 · 调用失败：missing field `srcDir`', 'action-lastlog err']);

  await page.fill('#f-name', 'throw');
  await page.click('#run-btn');
  assert.deepEqual(await lastLine(page), ['演示任务', 'error', '参数错误：名称不对']);
  const before = await page.evaluate(() => logState.count);
  await page.fill('#f-name', 'null');
  await page.click('#run-btn');
  assert.equal(await page.evaluate(() => logState.count), before);
  assert.equal((await calls(page, 'task_demo')).length, 2);

  // Open-output: an empty field is refused with a line, a filled one is opened.
  await page.click('#open-out-btn');
  assert.deepEqual(await lastLine(page), ['演示任务', 'error', '输出目录为空，请先填写']);
  await page.fill('#f-saveDir', '/out/x');
  await page.click('#open-out-btn');
  assert.deepEqual((await calls(page, 'open_in_explorer')).map((c) => c.args), [{ path: '/out/x' }]);

  await page.click('.nav-item[data-page="demo-sync"]');
  assert.equal(await page.evaluate(() => $('#open-out-btn')), null);
  await page.evaluate(() => { window.__fake.responses.sync_demo = { ok: { n: 1 } }; });
  await page.click('#run-btn');
  await page.waitForFunction(() => window.__syncResult);
  assert.deepEqual(await page.evaluate(() => [window.__syncResult, runningTasks.size]), [{ n: 1 }, 0]);
  assert.deepEqual((await calls(page, 'sync_demo')).map((c) => c.args), [{ args: { v: 'x' } }]);
  await page.evaluate(() => { window.__fake.responses.sync_demo = { err: '字体缺失' }; });
  await page.click('#run-btn');
  await page.waitForFunction(() => logState.last.msg.startsWith('生成失败'));
  assert.deepEqual(await lastLine(page), ['同步演示', 'error', '生成失败：字体缺失']);
});

test('run log: cap, count, unread badge and the view', async () => {
  const page = await openPage(browser, { extraScript: DEMO_PAGES });
  const badge = () => page.evaluate(() => [$('#nav-log-badge').hidden, $('#nav-log-badge').textContent]);
  await page.evaluate(() => { for (let i = 0; i < 96; i++) appendLog({ ts: now(), source: 'a', level: 'info', msg: 'x' + i }); });
  await drawn(page);
  assert.deepEqual(await badge(), [false, '99']);
  await emit(page, 'log', { ts: '10:00:00.000', source: 'a', level: 'info', msg: 'one more' });
  await drawn(page);
  assert.deepEqual(await badge(), [false, '99+']);
  await page.click('.nav-item[data-page="run-log"]');
  assert.deepEqual(await badge(), [true, '0']);

  // The frame after a burst draws the newest slice of lines alone, the newest at the bottom and in
  // view, and the count; the older rows come over the next frames.
  const [slice, first] = await page.evaluate(() => {
    for (let i = 0; i < 2500; i++) appendLog({ ts: '11:00:00.000', source: 'b', level: 'ok', msg: 'L' + i });
    return new Promise((r) => requestAnimationFrame(() => {
      const v = $('.log-body');
      r([LOG_SLICE, { rows: $$('.log-body .log-msg').map((m) => m.textContent),
        atEnd: v.scrollHeight - v.clientHeight - v.scrollTop < 2, count: $('.log-count').textContent }]);
    }));
  });
  assert.ok(slice < 2000, 'a slice is less than the view holds');
  const newest = Array.from({ length: slice }, (_, i) => 'L' + (2500 - slice + i));
  assert.deepEqual(first, { rows: newest, atEnd: true, count: '共 2600 条' });
  await drawn(page);
  const view = await page.evaluate(() => [logState.entries.length, $$('.log-body .log-line').length,
    $('.log-count').textContent, $('.log-body .log-line .log-msg').textContent, logState.entries[0].msg,
    logState.unread]);
  assert.deepEqual(view, [2000, 2000, '共 2600 条', 'L500', 'L500', 0]);
  const scrolled = await page.evaluate(() => { const v = $('.log-body'); return v.scrollHeight - v.clientHeight - v.scrollTop; });
  assert.ok(scrolled < 2, 'the view follows the newest line');

  // Auto-scroll off: the view stays where it was; ticked again: it stays until the next line,
  // then follows.
  await page.uncheck('.log-autoscroll');
  await page.evaluate(() => { $('.log-body').scrollTop = 0; appendLog({ ts: now(), source: '', level: 'info', msg: 'q' }); });
  await drawn(page);
  assert.equal(await page.evaluate(() => $('.log-body').scrollTop), 0);
  await page.check('.log-autoscroll');
  await drawn(page);
  assert.equal(await page.evaluate(() => $('.log-body').scrollTop), 0);
  await page.evaluate(() => appendLog({ ts: now(), source: '', level: 'info', msg: 'r' }));
  await drawn(page);
  assert.ok(await page.evaluate(() => $('.log-body').scrollTop > 0));

  // A lower cap from the settings cuts buffer and view at the next line.
  await page.evaluate(() => { logState.max = 10; appendLog({ ts: now(), source: '', level: 'info', msg: 's' }); });
  await drawn(page);
  assert.deepEqual(await page.evaluate(() => [logState.entries.length, $$('.log-body .log-line').length]), [10, 10]);
});

test('run log: lines shown as text, levels, separator, filter and clear', async () => {
  const page = await openPage(browser, { extraScript: DEMO_PAGES });
  const evil = '<img src=x onerror="window.__pwned=1">';
  await emit(page, 'log', { ts: '<i>t</i>', source: evil, level: 'error', msg: '<b>粗</b> & more' });
  await emit(page, 'log', { ts: '10:00:01.000', source: '综合处理', level: 'ok', msg: '------------------------' });
  await emit(page, 'log', { ts: '10:00:02.000', source: '综合处理', level: 'info', msg: '第二行' });
  await page.click('.nav-item[data-page="demo"]');
  assert.equal(await page.evaluate(() => $('#action-lastlog').title), '综合处理 · 第二行');
  await page.click('.nav-item[data-page="run-log"]');
  const lines = await page.evaluate(() => $$('.log-body .log-line').map((l) => [l.className, l.textContent]));
  assert.deepEqual(lines.slice(3), [
    ['log-line lv-error', '<i>t</i>' + evil + '<b>粗</b> & more'],
    ['log-line lv-ok sep', '10:00:01.000综合处理------------------------'],
    ['log-line lv-info', '10:00:02.000综合处理第二行'],
  ]);
  assert.deepEqual(await page.evaluate(() => [$$('.log-body img, .log-body b, .log-body i, .log-filter img').length,
    window.__pwned]), [0, undefined]);
  assert.match(await page.evaluate(() => $('.log-span').textContent), /^本次运行 最早 \d\d:\d\d:\d\d\.\d\d\d · 当前 \d\d:\d\d$/);

  const options = () => page.evaluate(() => Array.from($('.log-filter').options, (o) => [o.value, o.textContent]));
  assert.deepEqual(await options(), [['', '全部功能'], [evil, evil], ['综合处理', '综合处理']]);
  await page.selectOption('.log-filter', '综合处理');
  assert.deepEqual(await page.evaluate(() => $$('.log-body .log-msg').map((m) => m.textContent)),
    ['------------------------', '第二行']);
  await emit(page, 'log', { ts: '10:00:03.000', source: '分辨率调整', level: 'info', msg: '别的' });
  await emit(page, 'log', { ts: '10:00:04.000', source: '综合处理', level: 'info', msg: '第三行' });
  await drawn(page);
  assert.deepEqual(await page.evaluate(() => [$$('.log-body .log-msg').map((m) => m.textContent),
    $('.log-count').textContent, $('.log-filter').value]), [['------------------------', '第二行', '第三行'], '共 8 条', '综合处理']);
  assert.deepEqual((await options()).map(([v]) => v), ['', evil, '综合处理', '分辨率调整']);

  // Leaving and coming back keeps the filter.
  await page.click('.nav-item[data-page="demo"]');
  await page.click('.nav-item[data-page="run-log"]');
  assert.deepEqual(await page.evaluate(() => [$('.log-filter').value, $$('.log-body .log-line').length]), ['综合处理', 3]);

  await page.click('[data-log-action="clear"]');
  assert.deepEqual(await page.evaluate(() => [logState.entries.length, $$('.log-body .log-line').length,
    $('.log-count').textContent, logState.filter, $('.log-filter').options.length, logState.last.msg]),
  [0, 0, '共 0 条', '综合处理', 4, '第三行']);

  await page.selectOption('.log-filter', '');
  await page.click('[data-log-action="export"]');
  assert.deepEqual(await lastLine(page), ['', 'info', '当前没有日志可导出。']);
  assert.equal((await page.evaluate(() => window.__fake.calls.filter((c) => c.dialog))).length, 0);

  await page.click('[data-log-action="open-out"]');
  assert.deepEqual((await calls(page, 'open_in_explorer')).map((c) => c.args), [{ path: '/out' }]);
});

test('run log export: every kept line whatever the filter, the dialog, and its outcomes', async () => {
  const page = await openPage(browser);
  await page.evaluate(() => {
    logState.entries = [];
    appendLog({ ts: '09:00:00.001', source: '综合处理', level: 'ok', msg: '完成 a.jpg' });
    appendLog({ ts: '09:00:00.002', source: '', level: 'info', msg: '框架' });
    appendLog({ ts: '09:00:00.003', source: '分辨率调整', level: 'error', msg: '失败 b.png' });
    appendLog({ ts: '09:00:00.004', source: '分辨率调整', level: 'warn', msg: '其他级别' });
  });
  await page.click('.nav-item[data-page="run-log"]');
  await page.selectOption('.log-filter', '综合处理');

  await page.evaluate(() => window.__fake.dialogs.push({ ok: '/tmp/导出.txt' }));
  await page.click('[data-log-action="export"]');
  await page.waitForFunction(() => logState.last.msg.startsWith('日志已导出'));
  const dialog = (await page.evaluate(() => window.__fake.calls.filter((c) => c.dialog)))[0];
  assert.equal(dialog.dialog, 'save');
  assert.equal(dialog.opts.title, '导出运行日志');
  assert.match(dialog.opts.defaultPath, /^运行日志_\d{8}_\d{4}\.txt$/);
  assert.deepEqual(dialog.opts.filters, [{ name: '文本文件', extensions: ['txt'] }]);
  assert.deepEqual((await calls(page, 'save_log_text')).map((c) => c.args), [{ path: '/tmp/导出.txt', content:
    '09:00:00.001\t[综合处理]\t完成\t完成 a.jpg\r\n09:00:00.002\t\t信息\t框架\r\n'
    + '09:00:00.003\t[分辨率调整]\t错误\t失败 b.png\r\n09:00:00.004\t[分辨率调整]\t信息\t其他级别' }]);
  assert.deepEqual(await lastLine(page), ['', 'ok', '日志已导出：/tmp/导出.txt']);

  const outcomes = [
    [{ ok: null }, null, 1],
    [{ err: '对话框坏了' }, '导出失败：对话框坏了', 1],
    [{ ok: '/ro/x.txt' }, '导出失败：写入失败：Permission denied (os error 13)', 2],
  ];
  await page.evaluate(() => { window.__fake.responses.save_log_text = { err: '写入失败：Permission denied (os error 13)' }; });
  for (const [answer, line, saves] of outcomes) {
    const count = await page.evaluate(() => logState.count);
    await page.evaluate((a) => window.__fake.dialogs.push(a), answer);
    await page.click('[data-log-action="export"]');
    if (line) {
      await page.waitForFunction((c) => logState.count > c, count);
      assert.deepEqual(await lastLine(page), ['', 'error', line]);
    } else {
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => logState.count), count, 'a cancelled dialog stops silently');
    }
    assert.equal((await calls(page, 'save_log_text')).length, saves);
  }
});

test('settings page: shows the record, normalises every field and saves the exact record', async () => {
  const shown = { ffmpegPath: '/opt/ffmpeg', defaultOutputDir: '', fontName: '黑体', theme: 'dark',
    maxLogLines: 0, jpegQuality: 75, autoFixExif: false, threadCount: 0 };
  const page = await openPage(browser, { responses: { get_settings: { ok: shown } } });
  await page.click('.nav-item[data-page="settings"]');
  const fields = () => page.evaluate(() => ['ffmpegPath', 'defaultOutputDir', 'fontName', 'theme', 'jpegQuality',
    'maxLogLines', 'threadCount'].map((n) => $('#f-' + n).value).concat([$('#f-autoFixExif').checked]));
  assert.deepEqual(await fields(), ['/opt/ffmpeg', '', '黑体', 'dark', '75', '0', '0', false]);
  assert.equal(await page.evaluate(() => localStorage.getItem('form:settings')), null);

  const cases = [
    // [typed fields, expected record fragment]
    [{ threadCount: '0', maxLogLines: '0', jpegQuality: '0' }, { maxLogLines: 2000, jpegQuality: 90, threadCount: 4 }],
    [{ threadCount: '', maxLogLines: '', jpegQuality: '' }, { maxLogLines: 2000, jpegQuality: 90, threadCount: 4 }],
    [{ threadCount: '40', maxLogLines: '300', jpegQuality: '101' }, { maxLogLines: 300, jpegQuality: 101, threadCount: 16 }],
    [{ threadCount: '-3', maxLogLines: '-5', jpegQuality: '2.5' }, { maxLogLines: -5, jpegQuality: 2.5, threadCount: 1 }],
  ];
  for (const [typed, expected] of cases) {
    for (const [k, v] of Object.entries(typed)) await page.fill('#f-' + k, v);
    await page.evaluate(() => { window.__fake.calls = []; });
    await page.click('#settings-save-btn');
    await page.waitForFunction(() => window.__fake.commands('save_settings').length === 1);
    const sent = (await calls(page, 'save_settings'))[0].args.settings;
    assert.deepEqual(Object.keys(sent), ['ffmpegPath', 'defaultOutputDir', 'fontName', 'theme', 'maxLogLines',
      'jpegQuality', 'autoFixExif', 'threadCount']);
    assert.deepEqual(sent, { ffmpegPath: '/opt/ffmpeg', defaultOutputDir: '', fontName: '黑体', theme: 'dark',
      autoFixExif: false, ...expected }, JSON.stringify(typed));
  }
  // Empty texts fall back: font and theme to their defaults; a missing box counts as ticked.
  await page.evaluate(() => { $('#f-fontName').value = ''; $('#f-theme').value = ''; $('#f-autoFixExif').closest('.field').remove(); });
  await page.fill('#f-ffmpegPath', '');
  await page.fill('#f-maxLogLines', '300');
  await page.evaluate(() => { window.__fake.calls = []; });
  await page.click('#settings-save-btn');
  await page.waitForFunction(() => logState.last.msg === '全局设置已保存');
  const sent = (await calls(page, 'save_settings'))[0].args.settings;
  assert.deepEqual([sent.ffmpegPath, sent.fontName, sent.theme, sent.autoFixExif], ['', '微软雅黑', 'light', true]);
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.theme, localStorage.getItem('app-theme'),
    globalSettings.theme, logState.max, $('#settings-save-status').textContent]), ['light', 'light', 'light', 300, '✓ 已保存']);
});

test('settings page: a refused save changes nothing; detection and the data folder', async () => {
  const page = await openPage(browser);
  await page.click('.nav-item[data-page="settings"]');
  await page.selectOption('#f-theme', 'dark');
  await page.evaluate(() => { window.__fake.responses.save_settings = { err: 'invalid value: -1' }; });
  await page.fill('#f-maxLogLines', '-1');
  await page.click('#settings-save-btn');
  await page.waitForFunction(() => $('#settings-save-status').textContent !== '');
  assert.deepEqual(await page.evaluate(() => [$('#settings-save-status').textContent, document.body.dataset.theme,
    globalSettings.theme, logState.max, $('#f-maxLogLines').value]), ['保存失败：invalid value: -1', 'light', 'light', 2000, '-1']);

  const detect = [
    [{ ok: { found: true, path: '/usr/bin/ffmpeg' } }, '✓ 已找到：/usr/bin/ffmpeg'],
    [{ ok: { found: false, path: '' } }, '✗ 未找到 ffmpeg'],
    [{ err: '探测出错' }, '检测失败：探测出错'],
  ];
  await page.fill('#f-ffmpegPath', '/my/ffmpeg');
  for (const [answer, text] of detect) {
    await page.evaluate((a) => { window.__fake.responses.detect_ffmpeg = a; }, answer);
    await page.click('#ffmpeg-detect-btn');
    await page.waitForFunction((t) => $('#ffmpeg-detect-status').textContent === t, text);
  }
  assert.deepEqual((await calls(page, 'detect_ffmpeg')).map((c) => c.args)[0], { settingsFfmpeg: '/my/ffmpeg' });
  assert.equal(await page.evaluate(() => $('#f-ffmpegPath').value), '/my/ffmpeg');

  await page.fill('#f-defaultOutputDir', '');
  await page.click('#open-data-dir-btn');
  await page.fill('#f-defaultOutputDir', '/data/here');
  await page.click('#open-data-dir-btn');
  assert.deepEqual((await calls(page, 'open_in_explorer')).map((c) => c.args), [{ path: '/data/here' }]);
});
