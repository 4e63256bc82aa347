// The title-list page in headless Chromium: the new list it writes over its own title text by
// running number, prefix or suffix, its refusals, and that it sends nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, waitStarted } from './page-harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const lastLine = (page) => page.evaluate(() => [logState.last.source, logState.last.level, logState.last.msg]);
const sentCommands = (page) => page.evaluate(() => window.__fake.calls.filter((c) => c.cmd && c.cmd !== 'get_settings'
  && c.cmd !== 'list_fonts').map((c) => c.cmd));

// Fills the form as the user would leave it (number box values set directly, since a number box
// takes no typed text) and presses the run button.
async function run(page, form) {
  await page.evaluate((f) => {
    for (const [name, v] of Object.entries(f)) {
      if (name === 'mode') $(`input[name="mode"][value="${v}"]`).checked = true;
      else $(`#f-${name}`).value = v;
    }
  }, form);
  await page.click('#run-btn');
  return page.evaluate(() => $('#f-titles').value);
}

test('title list: numbers, prefixes and suffixes make the new list in the page', async () => {
  const page = await openPage(browser);
  await page.click('.nav-item[data-page="title-fission"]');
  assert.deepEqual(await page.evaluate(() => [$('#run-btn').textContent, $('#open-out-btn'),
    $('.nav-item[data-page="title-fission"]').closest('.nav-group').firstChild.textContent, collectForm()]),
  ['▶ 开始裂变', null, '标题文案', { titles: '', mode: 'addnum', startNum: '1', punctuation: '', keywords: '' }]);

  const cases = [
    // [form, new list, titles in, titles out]
    [{ titles: '  A \n\n B\t\r\n\u3000\u3000\n', mode: 'addnum', startNum: '5', punctuation: '-', keywords: 'k' }, 'A-5\nB-6', 2, 2],
    [{ titles: 'A\nB', mode: 'addnum', startNum: '', punctuation: '' }, 'A1\nB2', 2, 2],
    [{ titles: 'A\nB', mode: 'addnum', startNum: '0', punctuation: '' }, 'A1\nB2', 2, 2],
    [{ titles: 'A\nB\nC', mode: 'addnum', startNum: '2.5', punctuation: ' ' }, 'A 2.5\nB 3.5\nC 4.5', 3, 3],
    [{ titles: 'A\nB', mode: 'addnum', startNum: '-1', punctuation: '#' }, 'A#-1\nB#0', 2, 2],
    [{ titles: 'A\n B ', mode: 'prefix', startNum: '9', punctuation: '|', keywords: 'x\n\n y ' }, 'x|A\ny|A\nx|B\ny|B', 2, 4],
    [{ titles: 'A\nA', mode: 'suffix', punctuation: '', keywords: 'k' }, 'Ak\nAk', 2, 2],
    [{ titles: '春天', mode: 'suffix', punctuation: ' - ', keywords: '来了\n走了' }, '春天 - 来了\n春天 - 走了', 1, 2],
  ];
  for (const [form, want, n, m] of cases) {
    assert.equal(await run(page, form), want, JSON.stringify(form));
    assert.deepEqual(await lastLine(page), ['标题裂变', 'ok', `裂变完成：${n} 个标题 → ${m} 个新标题`]);
  }
  assert.deepEqual(await sentCommands(page), [], 'the page sends no command');
  assert.equal(await page.evaluate(() => [runningTasks.size, $('.action-status').textContent].join()), '0,待机');

  // The new list is stored with the form, and pressing again multiplies it further.
  await page.reload();
  await waitStarted(page);
  assert.equal(await page.evaluate(() => $('#f-titles').value), '春天 - 来了\n春天 - 走了');
  assert.equal(await run(page, { mode: 'prefix', punctuation: '', keywords: '新' }), '新春天 - 来了\n新春天 - 走了');
  assert.deepEqual(await lastLine(page), ['标题裂变', 'ok', '裂变完成：2 个标题 → 2 个新标题']);
});

test('title list: an empty title list or keyword list is refused and the titles stay', async () => {
  const page = await openPage(browser);
  await page.click('.nav-item[data-page="title-fission"]');
  const refusals = [
    [{ titles: ' \n\u3000\n', mode: 'addnum' }, ' \n\u3000\n', '原标题库为空'],
    [{ titles: 'A\nB', mode: 'prefix', keywords: '' }, 'A\nB', '前缀关键词为空'],
    [{ titles: 'A\nB', mode: 'suffix', keywords: ' \n ' }, 'A\nB', '后缀关键词为空'],
  ];
  for (const [form, kept, complaint] of refusals) {
    assert.equal(await run(page, form), kept);
    assert.deepEqual(await lastLine(page), ['标题裂变', 'error', complaint]);
  }
  assert.deepEqual(await sentCommands(page), []);
});
