// The AI cover page's logic against the stand-in bridge: lists that cannot be read, and preview
// answers that come late, out of order or as errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './page-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const LISTS = {
  png_list_themes: { ok: [
    { id: 1, name: 'neon', desc: '霓虹', text: '#ff0000', glow: '#00ff00', accent: '#0000ff', autoEffect: 'neon' },
    { id: 2, name: 'ice', desc: '冰蓝', text: '#ffffff', glow: '#00ffff', accent: '#0000ff', autoEffect: 'shadow' }] },
  png_list_effects: { ok: [{ value: 'neon', label: '霓虹灯' }] },
  png_list_fonts: { ok: [{ value: 'bold', label: '粗体', local: true }, { value: '<b>', label: '<i>', local: false }] },
};

async function showPage(page) {
  await page.click('.nav-item[data-page="cover-ai"]');
  await page.waitForFunction(() => currentPageId === 'cover-ai' && document.getElementById('aiPreview'));
}

test('lists that cannot be read leave the selects with their first option and the record with the bold font', async () => {
  const page = await openPage(browser, { responses: { ...LISTS, png_list_themes: { err: '引擎不可用' } } });
  await showPage(page);
  await page.waitForFunction(() => logState.entries.some((e) => e.source === 'AI封面'));
  const state = await page.evaluate(() => {
    const opts = (id) => Array.from(document.getElementById(id).options, (o) => o.textContent);
    for (const [name, v] of Object.entries({ bgDir: '/bg', videoDir: '/v', saveDir: '/out' })) document.getElementById('f-' + name).value = v;
    return {
      lines: logState.entries.filter((e) => e.source === 'AI封面').map((e) => [e.level, e.msg]),
      selects: [opts('f-theme'), opts('f-effect'), opts('f-font')],
      cells: document.querySelectorAll('#aiGrid .png-cell').length,
      font: pageDef('cover-ai').build(collectForm('cover-ai')).args.font,
    };
  });
  assert.deepEqual(state, {
    lines: [['error', '文字效果引擎初始化失败：引擎不可用']],
    selects: [['🎲 每张随机'], ['跟随主题'], []],
    cells: 0,
    font: 'bold',
  });
  assert.deepEqual(page.errors, []);
});

test('only the latest preview answer shows; a failed one keeps the picture and says why', async () => {
  const page = await openPage(browser, { responses: LISTS });
  // Renders wait until the test answers them.
  await page.evaluate(() => {
    const real = window.quarmel.invoke;
    window.__renders = [];
    window.quarmel.invoke = (cmd, args) => (cmd === 'png_render'
      ? new Promise((resolve, reject) => window.__renders.push({ req: args.req, resolve, reject }))
      : real(cmd, args));
  });
  await showPage(page);
  await page.waitForFunction(() => window.__renders.length === 1);
  const fontLabels = await page.evaluate(() => Array.from(document.getElementById('f-font').options, (o) => [o.value, o.textContent]));
  assert.deepEqual(fontLabels, [['bold', '粗体'], ['<b>', '<i>']], 'labels are text, not markup');

  const type = (name, value) => page.evaluate(([n, v]) => {
    const e = document.getElementById('f-' + n);
    e.value = v;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, [name, value]);
  const info = (themeIndex, fontSize) => ({ themeIndex, theme: 'neon', themeDesc: '霓虹', effect: 'neon', fontSize });
  const answer = (i, image, fontSize) => page.evaluate(([k, img, info]) => window.__renders[k].resolve({ image: img, info }),
    [i, image, info(0, fontSize)]);
  const stage = () => page.evaluate(() => [document.getElementById('aiPreview').getAttribute('src'),
    document.getElementById('aiPreviewMsg').textContent, document.getElementById('aiBusy').hidden]);

  await type('width', '640');
  await page.waitForFunction(() => window.__renders.length === 2);
  assert.equal((await stage())[2], false, 'busy while the answers are out');
  await answer(1, 'data:image/png;base64,TkVX', 40);
  await page.waitForFunction(() => document.getElementById('aiBusy').hidden);
  assert.deepEqual(await stage(), ['data:image/png;base64,TkVX', '主题 #1 neon（霓虹） · 特效 neon · 自动字号约 40px', true]);
  // The older answer comes last. What the page does with it is done by the time a later answer
  // shows: the stage then still holds the newer picture.
  await answer(0, 'data:image/png;base64,T0xE', 90);

  await type('width', '320');
  await page.waitForFunction(() => window.__renders.length === 3);
  assert.equal((await page.evaluate(() => window.__renders[2].req.width)), 320);
  await page.evaluate(() => window.__renders[2].reject('未知主题: x'));
  await page.waitForFunction(() => document.getElementById('aiPreviewMsg').textContent.startsWith('预览失败'));
  assert.deepEqual(await stage(), ['data:image/png;base64,TkVX', '预览失败：未知主题: x', true],
    'the older answer was dropped; a failed one keeps the picture');

  // An answer that comes after the page was left changes nothing and breaks nothing.
  await type('width', '160');
  await page.waitForFunction(() => window.__renders.length === 4);
  await page.click('.nav-item[data-page="run-log"]');
  await answer(3, 'data:image/png;base64,TEFURQ==', 10);
  // Shown again, the page asks anew; once that answer shows, the late one has long been handled.
  await showPage(page);
  await page.waitForFunction(() => window.__renders.length === 5);
  await answer(4, 'data:image/png;base64,QUdBSU4=', 12);
  await page.waitForFunction(() => document.getElementById('aiBusy').hidden);
  assert.deepEqual(await stage(), ['data:image/png;base64,QUdBSU4=', '主题 #1 neon（霓虹） · 特效 neon · 自动字号约 12px', true]);
  assert.deepEqual(page.errors, []);
});
