// Runs the main page in headless Chromium with a scripted stand-in for the native bridge.
import { readFile, readdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
const ORIGIN = 'http://app.test';

async function loadPlaywright() {
  // QUARMEL_UI_PAGE_MODULES: a folder where `npm ci` installed this folder's package-lock.json.
  const prefix = process.env.QUARMEL_UI_PAGE_MODULES;
  if (prefix) return createRequire(path.join(prefix, 'package.json'))('playwright-core');
  return (await import('playwright-core')).default;
}

export async function launch() {
  const { chromium } = await loadPlaywright();
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A served script joined from a folder (js/pages.js from js/pages/, js/main.js from js/main/):
// the folder's sources in name order, as the build joins them.
export async function joinedScript(folder) {
  const dir = path.join(UI_DIR, 'js', folder);
  const names = (await readdir(dir)).filter((n) => n.endsWith('.js')).sort();
  const parts = await Promise.all(names.map((n) => readFile(path.join(dir, n), 'utf8')));
  return parts.map((p) => (p.endsWith('\n') ? p : p + '\n')).join('');
}

// What the stand-in bridge answers when a test says nothing else.
export const DEFAULT_RESPONSES = {
  get_settings: { ok: { ffmpegPath: '', defaultOutputDir: '/out', fontName: '微软雅黑', theme: 'light',
    maxLogLines: 2000, jpegQuality: 90, autoFixExif: true, threadCount: 4 } },
  save_settings: { ok: null },
  list_fonts: { ok: [{ name: '微软雅黑', available: true }, { name: '宋体', available: false },
    { name: '黑体', available: true }] },
  stop_task: { ok: null },
  save_log_text: { ok: null },
  open_in_explorer: { ok: null },
  detect_ffmpeg: { ok: { found: true, path: '/usr/bin/ffmpeg' } },
  count_files: { ok: 0 },
  task_demo: { ok: null },
};

// Installed before the page's own scripts: window.quarmel answers from __fake.responses
// ({ok: value} or {err: text}; unknown names reject as the real bridge does), records every call,
// and answers dialogs from the __fake.dialogs queue (null when empty).
function installFakeBridge(responses) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const fake = {
    calls: [],
    listeners: {},
    dialogs: [],
    responses,
    emit(event, payload) {
      for (const h of fake.listeners[event] || []) h({ event, payload });
    },
    commands(name) { return fake.calls.filter((c) => c.cmd === name); },
  };
  const answerDialog = (kind, opts) => {
    fake.calls.push({ dialog: kind, opts: clone(opts) });
    const a = fake.dialogs.shift();
    if (!a) return Promise.resolve(null);
    return 'err' in a ? Promise.reject(a.err) : Promise.resolve(a.ok);
  };
  window.__fake = fake;
  window.quarmel = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args: clone(args) });
      const r = fake.responses[cmd];
      if (!r) return Promise.reject(`Command ${cmd} not found`);
      return 'err' in r ? Promise.reject(r.err) : Promise.resolve(clone(r.ok));
    },
    listen(event, handler) {
      (fake.listeners[event] = fake.listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
    dialog: {
      open: (opts) => answerDialog('open', opts),
      save: (opts) => answerDialog('save', opts),
    },
  };
}

// A task page and a sync page for the action-bar tests, defined after the real pages.
export const DEMO_PAGES = `
page({ id: 'demo', title: '演示任务', icon: '🧪', group: 2, desc: '演示',
  render: () => '<div class="card"><div class="form-grid">' + F.dir('saveDir', '输出目录') + F.text('name', '名称')
    + F.check('flag', '开关') + F.radio('mode', '模式', [{ v: 'a', label: 'A' }, { v: 'b', label: 'B' }])
    + F.num('count', '数量', 3) + '</div></div>',
  build: (d) => { if (d.name === 'throw') throw new Error('名称不对'); if (d.name === 'null') return null;
    return { cmd: 'task_demo', args: { name: d.name } }; },
  outputField: 'saveDir' });
page({ id: 'demo-sync', title: '同步演示', icon: '🧮', group: 2,
  render: () => F.text('v', '值', 'x'),
  sync: true, build: (d) => ({ cmd: 'sync_demo', args: { v: d.v } }),
  onSyncResult: (r) => { window.__syncResult = r; } });
`;

// Opens the page in a fresh profile. options: responses (merged over the defaults), storage
// (local storage set before the page's scripts run), extraScript (appended after the page's scripts).
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.route(`${ORIGIN}/**`, async (route) => {
    const rel = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/+/, '');
    const file = path.join(UI_DIR, rel);
    if (!file.startsWith(UI_DIR + path.sep)) return route.fulfill({ status: 404, body: '' });
    let body;
    try {
      const joined = rel.match(/^js\/(pages|main)\.js$/);
      body = joined ? await joinedScript(joined[1]) : await readFile(file);
    } catch { return route.fulfill({ status: 404, body: 'not found' }); }
    if (rel === 'index.html' && options.extraScript) {
      body = body.toString('utf8').replace('</body>', `<script>${options.extraScript}</script>\n</body>`);
    }
    const type = rel.endsWith('.html') ? 'text/html' : rel.endsWith('.css') ? 'text/css' : 'text/javascript';
    return route.fulfill({ status: 200, contentType: `${type}; charset=utf-8`, body });
  });
  const responses = { ...DEFAULT_RESPONSES, ...(options.responses || {}) };
  await context.addInitScript(installFakeBridge, responses);
  if (options.storage) {
    await context.addInitScript((storage) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    }, options.storage);
  }
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(`${ORIGIN}/index.html`);
  await waitStarted(page);
  return page;
}

// Started: the three start lines are in the run log and their frame (the badge, the last-log line)
// has been drawn.
export async function waitStarted(page) {
  await page.waitForFunction(() => typeof logState !== 'undefined' && logState.count >= 3 && !logDraw.frame);
}

export async function emit(page, event, payload) {
  await page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
}

export async function calls(page, cmd) {
  return page.evaluate((c) => window.__fake.commands(c), cmd);
}
