// Start sequence, sidebar, theme and collapse state, blocked keys and the preview overlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, emit, calls, waitStarted, DEMO_PAGES } from './page-harness.mjs';

// The collage and AI cover pages are the real ones: the collage page is the start page, the AI
// cover page's stage takes the previews.
const PAGES = DEMO_PAGES;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

test('first start with empty storage', async () => {
  const page = await openPage(browser, { extraScript: PAGES });
  const state = await page.evaluate(() => ({
    theme: document.body.dataset.theme,
    collapsed: document.getElementById('app').classList.contains('collapsed'),
    current: currentPageId,
    active: $$('.nav-item.active').map((e) => e.dataset.page),
    lines: logState.entries.map((e) => [e.source, e.level, e.msg]),
    badge: [$('#nav-log-badge').hidden, $('#nav-log-badge').textContent],
    fonts: window.__fonts,
    groups: $$('.nav-group-title').map((e) => e.textContent),
    expectedGroups: NAV_GROUPS.filter((g) => ALL_PAGES.some((p) => p.group === g.group && p.id !== 'settings'))
      .map((g) => g.title),
    items: $$('#nav .nav-item').map((e) => e.dataset.page)
      .filter((id) => ['rule-collage', 'cover-ai', 'demo', 'demo-sync', 'run-log', 'settings'].includes(id)),
    lastPage: localStorage.getItem('last-page'),
    title: document.title,
  }));
  assert.deepEqual(state, {
    theme: 'light',
    collapsed: false,
    current: 'rule-collage',
    active: ['rule-collage'],
    lines: [
      ['', 'ok', 'Tavrello v7.2 已启动。'],
      ['', 'info', '提示：视频截图 / 分辨率分类需要 ffmpeg，可在【全局设置】中配置路径。'],
      ['', 'info', '提示：所有处理过程都记在左侧【运行日志】页，可按功能过滤或导出为文本。'],
    ],
    badge: [false, '3'],
    fonts: [{ v: '微软雅黑', label: '微软雅黑' }, { v: '黑体', label: '黑体' }],
    groups: state.expectedGroups,
    expectedGroups: state.expectedGroups,
    items: ['rule-collage', 'cover-ai', 'demo', 'demo-sync', 'run-log'],
    lastPage: 'rule-collage',
    title: 'Tavrellov7.2',
  });
  for (const g of ['拼图与裂变', '封面制作', '图片综合处理', '系统']) assert.ok(state.groups.includes(g), g);
  if (!state.groups.includes('趣味工具')) {
    assert.equal(await page.evaluate(() => ALL_PAGES.filter((p) => p.group === 6).map((p) => p.id).join()), 'settings',
      'the settings page alone does not show its group');
  }
  assert.match(await page.evaluate(() => logState.entries[0].ts), /^\d\d:\d\d:\d\d\.\d\d\d$/);
  assert.deepEqual(page.errors, [], 'the missing quilloxa.js must not break the page');
});

test('start page: a stored last page is restored, an unknown one falls back', async () => {
  for (const [stored, expected] of [['demo', 'demo'], ['no-such-page', 'rule-collage'], ['settings', 'settings']]) {
    const page = await openPage(browser, { extraScript: PAGES, storage: { 'last-page': stored } });
    assert.equal(await page.evaluate(() => currentPageId), expected, stored);
    await page.context().close();
  }
});

test('failed start commands fall back: light theme, max 2000, one font choice', async () => {
  const page = await openPage(browser, {
    extraScript: PAGES,
    storage: { 'app-theme': 'dark' },
    responses: { get_settings: { err: 'boom' }, list_fonts: { err: 'nope' } },
  });
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.theme, logState.max, window.__fonts, globalSettings]),
    ['light', 2000, [{ v: '微软雅黑', label: '微软雅黑' }], { theme: 'light', maxLogLines: 2000, defaultOutputDir: '' }]);
});

test('stored theme and collapse apply before the settings; the collapse button flips and stores', async () => {
  const settings = { theme: 'dark', maxLogLines: 0, defaultOutputDir: '' };
  const page = await openPage(browser, {
    extraScript: PAGES,
    storage: { 'app-theme': 'dark', 'nav-collapsed': '1' },
    responses: { get_settings: { ok: settings } },
  });
  const read = () => page.evaluate(() => [document.body.dataset.theme, $('#app').classList.contains('collapsed'),
    $('#nav-collapse').title, localStorage.getItem('nav-collapsed'), $('#theme-toggle').title, logState.max]);
  assert.deepEqual(await read(), ['dark', true, '展开功能导航', '1', '切换到浅色模式', 2000]);
  await page.click('#nav-collapse');
  assert.deepEqual((await read()).slice(1, 4), [false, '收起功能导航', '0']);
});

test('theme button saves the whole settings record; a failed save is logged', async () => {
  const page = await openPage(browser, { extraScript: PAGES });
  await page.click('#theme-toggle');
  const saved = await calls(page, 'save_settings');
  assert.equal(saved.length, 1);
  assert.deepEqual(saved[0].args, { settings: { ffmpegPath: '', defaultOutputDir: '/out', fontName: '微软雅黑',
    theme: 'dark', maxLogLines: 2000, jpegQuality: 90, autoFixExif: true, threadCount: 4 } });
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.theme, localStorage.getItem('app-theme'),
    $('#theme-toggle').title]), ['dark', 'dark', '切换到浅色模式']);

  await page.click('.nav-item[data-page="settings"]');
  await page.evaluate(() => { window.__fake.responses.save_settings = { err: '磁盘已满' }; });
  await page.click('#theme-toggle');
  await page.waitForFunction(() => logState.last.msg.startsWith('主题保存失败'));
  assert.deepEqual(await page.evaluate(() => [logState.last.source, logState.last.level, logState.last.msg,
    $('#f-theme').value]), ['', 'error', '主题保存失败：磁盘已满', 'light']);
});

test('theme button after a failed get_settings never saves the fallback record', async () => {
  const page = await openPage(browser, { extraScript: PAGES, responses: { get_settings: { err: '读取失败' } } });
  await page.click('#theme-toggle');
  await page.waitForFunction(() => logState.last.level === 'error');
  assert.equal((await calls(page, 'get_settings')).length, 2, 'the settings are read again');
  assert.equal((await calls(page, 'save_settings')).length, 0);
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.theme, localStorage.getItem('app-theme'),
    logState.last.msg]), ['dark', 'dark', '主题保存失败：读取失败']);

  // Once the settings can be read, the user's record is saved with only the theme changed.
  const real = { ffmpegPath: '/opt/ff', defaultOutputDir: '/mine', fontName: '黑体', theme: 'dark',
    maxLogLines: 500, jpegQuality: 70, autoFixExif: false, threadCount: 8 };
  await page.evaluate((r) => { window.__fake.responses.get_settings = { ok: r }; }, real);
  await page.click('#theme-toggle');
  await page.waitForFunction(() => window.__fake.commands('save_settings').length === 1);
  const saved = await calls(page, 'save_settings');
  assert.deepEqual(saved[0].args, { settings: { ...real, theme: 'light' } });
  assert.equal(await page.evaluate(() => logState.max), 500);
});

test('Control+P and Control+S are blocked; Control+Alt+S, Control+C and the context menu behave', async () => {
  const page = await openPage(browser, { extraScript: PAGES });
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.defaultPrevented]));
    window.addEventListener('contextmenu', (e) => window.__keys.push(['menu', e.defaultPrevented]));
  });
  for (const k of ['Control+p', 'Control+s', 'Control+Shift+S', 'Meta+p', 'Control+Alt+s', 'Control+c', 'Control+a']) {
    await page.keyboard.press(k);
  }
  await page.click('#page-host', { button: 'right' });
  const seen = (await page.evaluate(() => window.__keys)).filter(([k]) => !['Control', 'Shift', 'Alt', 'Meta'].includes(k));
  assert.deepEqual(seen, [['p', true], ['s', true], ['S', true], ['p', true], ['s', false], ['c', false],
    ['a', false], ['menu', true]]);
});

test('preview: overlay with inline box, closing three ways, and the AI stage instead of the overlay', async () => {
  const page = await openPage(browser, { extraScript: PAGES });
  const url = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
  const shown = () => page.evaluate(() => [!$('#preview-layer').hidden, $('#preview-img').getAttribute('src'),
    $$('#inline-preview img').map((i) => i.getAttribute('src'))]);
  // A run's preview goes to its page's own box, with no overlay over the page.
  await emit(page, 'preview', { taskId: 'rule-collage', dataUrl: url });
  assert.deepEqual(await shown(), [false, null, [url]]);
  // A preview of no page's task opens the overlay.
  await emit(page, 'preview', { taskId: 'x', dataUrl: url });
  assert.deepEqual(await shown(), [true, url, [url]]);
  await page.click('#preview-close');
  assert.equal((await shown())[0], false);
  await emit(page, 'preview', { taskId: 'x', dataUrl: url });
  await page.mouse.click(5, 5);
  assert.equal((await shown())[0], false, 'a click on the veil closes');
  await emit(page, 'preview', { taskId: 'x', dataUrl: url });
  await page.click('#preview-img');
  assert.equal((await shown())[0], true, 'a click on the card keeps it open');
  await page.keyboard.press('Escape');
  assert.equal((await shown())[0], false);

  await page.click('.nav-item[data-page="cover-ai"]');
  // The page's own first text preview (refused here) has come back before the task's arrives.
  await page.waitForFunction(() => aiSeq > 0 && $('#aiBusy').hidden);
  await emit(page, 'preview', { taskId: 'cover-ai', dataUrl: url });
  assert.deepEqual(await page.evaluate(() => [!$('#preview-layer').hidden, $('#aiPreview').getAttribute('src'),
    $('#aiPreviewMsg').textContent]), [false, url, '实时预览：刚生成的封面（完整效果以输出文件为准）']);
});
