// The page framework, run-log and settings pages in the real window against the real native side.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freshHome } from "./webdriver.mjs";
import { DEMO_PAGES, KEY, lastLine as lastLineOf, click, dialogAnswered, dialogCount, openWindow, press, reloadAndWait, startWindow, type, until } from "./framework-window.mjs";

const START_LINES = [
  ["", "ok", "Tavrello v7.2 已启动。"],
  ["", "info", "提示：视频截图 / 分辨率分类需要 ffmpeg，可在【全局设置】中配置路径。"],
  ["", "info", "提示：所有处理过程都记在左侧【运行日志】页，可按功能过滤或导出为文本。"],
];

let home, program, close;

before(async () => {
  ({ home, program, close } = await openWindow());
  await program.exec(DEMO_PAGES);
});

after(() => close?.());

const settingsFile = (h) => join(h.env.XDG_CONFIG_HOME, "com.orvendi.quarmel", "settings.json");
const lastLine = () => lastLineOf(program);

test("first start with empty storage, and the last page shown is restored at the next start", async () => {
  const own = freshHome();
  let win = await startWindow(own);
  try {
    const state = await win.exec(`return {
      theme: document.body.dataset.theme, collapsed: $("#app").classList.contains("collapsed"),
      current: currentPageId, lines: logState.entries.map((e) => [e.source, e.level, e.msg]),
      badge: $("#nav-log-badge").hidden ? null : $("#nav-log-badge").textContent,
      fonts: Array.isArray(window.__fonts), title: document.title, errors: window.__errors || [] };`);
    assert.equal(state.theme, "light");
    assert.equal(state.collapsed, false);
    assert.equal(state.current, "rule-collage");
    assert.deepEqual(state.lines, START_LINES);
    assert.equal(state.badge, "3");
    assert.equal(state.fonts, true);
    assert.equal(state.title, "Tavrellov7.2");

    await click(win, '#nav-bottom .nav-item[data-page="settings"]');
    await click(win, "#nav-collapse");
    await win.close();
    win = await startWindow(own);
    assert.deepEqual(await win.exec(`return [currentPageId, $("#app").classList.contains("collapsed"),
      $('.nav-item[data-page="settings"]').classList.contains("active")]`), ["settings", true, true]);

    await win.exec(`localStorage.setItem("last-page", "no-such-page"); return 1`);
    await reloadAndWait(win);
    assert.equal(await win.exec(`return currentPageId`), "rule-collage");
  } finally {
    await win.close();
    own.remove();
  }
});

test("run button: a native task marks the page until its task_done; stop; a refused command", async () => {
  await click(program, '.nav-item[data-page="demo"]');
  const bar = (id) => program.exec(`return [$("#run-btn").textContent, $("#run-btn").classList.contains("stop"),
    $(".action-status").textContent, $('.nav-item[data-page="${id}"]').classList.contains("running")]`);
  assert.deepEqual(await bar("demo"), ["▶ 开始处理", false, "待机", false]);
  await program.exec(`window.__marks = []; const before = logState.count;
    quarmel.listen("task_done", () => window.__marks.push(runningTasks.has("demo")));
    window.__seen = () => logState.count - before; return 1`);
  await click(program, "#run-btn");
  assert.ok(await until(program, `__marks.length === 1 && !runningTasks.has("demo")`));
  assert.deepEqual(await program.exec(`return [__seen(), logState.last.source, logState.last.msg]`), [10, "测试任务", "line 10"]);
  assert.deepEqual(await bar("demo"), ["▶ 开始处理", false, "待机", false]);

  // A command that answers and never ends: the second press asks to stop, the mark stays.
  await click(program, '.nav-item[data-page="demo-hold"]');
  await click(program, "#run-btn");
  assert.deepEqual(await bar("demo-hold"), ["■ 停止", true, "任务运行中，可随时停止…", true]);
  await click(program, "#run-btn");
  assert.deepEqual(await bar("demo-hold"), ["■ 停止", true, "任务运行中，可随时停止…", true]);
  // Heard after the page's own listener: once the test sees the end, the page has handled it.
  await program.exec(`window.__done = null; quarmel.listen("task_done", (e) => { window.__done = e.payload; }); return 1`);
  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "undo-classify", count: 0 })`);
  assert.ok(await until(program, `window.__done && window.__done.taskId === "undo-classify"`));
  assert.equal((await bar("demo-hold"))[0], "■ 停止");
  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "demo-hold", count: 0 })`);
  assert.ok(await until(program, `!runningTasks.has("demo-hold")`));
  assert.deepEqual(await bar("demo-hold"), ["▶ 开始处理", false, "待机", false]);

  await click(program, '.nav-item[data-page="demo"]');
  await type(program, "#f-cmd", "task_no_such");
  await click(program, "#run-btn");
  assert.ok(await until(program, `logState.last.msg.startsWith("调用失败")`));
  assert.deepEqual(await lastLine(), ["演示任务", "error", "调用失败：Command task_no_such not found"]);
  assert.deepEqual(await bar("demo"), ["▶ 开始处理", false, "待机", false]);
  assert.equal(await program.exec(`return $("#action-lastlog").textContent`), "演示任务 · 调用失败：Command task_no_such not found");
});

test("a press on the run button is not lost when another task ends before its release", async () => {
  await click(program, '.nav-item[data-page="demo"]');
  await type(program, "#f-cmd", "automation_test_task");
  const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
  const button = (await program.call("POST", "/element", { using: "css selector", value: "#run-btn" }))[ELEMENT];
  const mouse = (actions) => program.call("POST", "/actions",
    { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
  await program.exec(`window.__ended = []; quarmel.listen("task_done", (e) => window.__ended.push(e.payload.taskId)); return 1`);
  await mouse([{ type: "pointerMove", origin: { [ELEMENT]: button }, x: 0, y: 0 }, { type: "pointerDown", button: 0 }]);
  // Another page's task ends while the button is held down: the framework redraws the bar.
  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "elsewhere", count: 0 })`);
  assert.ok(await until(program, `window.__ended.includes("elsewhere")`));
  await mouse([{ type: "pointerUp", button: 0 }]);
  await program.call("DELETE", "/actions");
  assert.ok(await until(program, `window.__ended.includes("demo")`), "the click started the run");
});

test("run log: cap, 99+ badge, filter, clear and export of the exact file", async () => {
  await click(program, '.nav-item[data-page="demo"]');
  await program.exec(`logState.unread = 0; drawBadge(); return 1`);
  const before = await program.exec(`return logState.count`);
  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "bulk", count: 2100 })`);
  assert.ok(await until(program, `logState.count === ${before + 2100} && !logDraw.frame`));
  assert.deepEqual(await program.exec(`return [logState.entries.length, $("#nav-log-badge").textContent,
    $("#nav-log-badge").hidden, logState.entries[0].msg]`), [2000, "99+", false, "line 101"]);

  // The view fills a slice of rows a frame.
  await click(program, '.nav-item[data-page="run-log"]');
  assert.ok(await until(program, "!logDraw.frame"));
  assert.deepEqual(await program.exec(`return [$$(".log-body .log-line").length, $(".log-count").textContent,
    $("#nav-log-badge").hidden]`), [2000, `共 ${before + 2100} 条`, true]);

  await click(program, '[data-log-action="clear"]');
  assert.deepEqual(await program.exec(`return [$$(".log-body .log-line").length, $(".log-count").textContent]`), [0, "共 0 条"]);
  await click(program, '[data-log-action="export"]');
  assert.deepEqual(await lastLine(), ["", "info", "当前没有日志可导出。"]);

  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "two", count: 2 })`);
  assert.ok(await until(program, `logState.entries.length === 3`));
  await program.exec(`appendLog({ ts: "08:00:00.000", source: "综合处理", level: "ok", msg: "完成 <a>.jpg" }); return 1`);
  assert.ok(await until(program, `document.querySelector('.log-filter option[value="综合处理"]')`));
  await click(program, '.log-filter option[value="综合处理"]');
  assert.deepEqual(await program.exec(`return $$(".log-body .log-msg").map((m) => m.textContent)`), ["完成 <a>.jpg"]);

  // Export writes every kept line, whatever the filter, through the scripted save dialog.
  const target = join(home.dir, "导出", "log.txt");
  await program.exec(`return quarmel.automation.answerDialog(arguments[0])`, target);
  await click(program, '[data-log-action="export"]');
  assert.ok(await until(program, `logState.last.msg.startsWith("日志已导出")`));
  const entries = await program.exec(`return logState.entries.slice(0, 4)`);
  const expected = "\uFEFF" + [
    `${entries[0].ts}\t\t信息\t当前没有日志可导出。`,
    `${entries[1].ts}\t[测试任务]\t信息\tline 1`,
    `${entries[2].ts}\t[测试任务]\t信息\tline 2`,
    "08:00:00.000\t[综合处理]\t完成\t完成 <a>.jpg",
  ].join("\r\n");
  assert.equal(readFileSync(target).toString("utf8"), expected);
  assert.deepEqual(readFileSync(target).subarray(0, 3), Buffer.from([0xef, 0xbb, 0xbf]));
  assert.deepEqual(await lastLine(), ["", "ok", "日志已导出：" + target]);
  const shown = (await program.exec(`return quarmel.automation.dialogsShown()`)).at(-1);
  assert.equal(shown.kind, "save");
  assert.equal(shown.options.title, "导出运行日志");
  assert.match(shown.options.defaultPath, /^运行日志_\d{8}_\d{4}\.txt$/);
  assert.deepEqual(shown.options.filters, [{ name: "文本文件", extensions: ["txt"] }]);

  // A cancelled dialog writes nothing and says nothing.
  const count = await program.exec(`return logState.count`);
  const dialogs = await dialogCount(program);
  await click(program, '[data-log-action="export"]');
  await dialogAnswered(program, dialogs);
  assert.equal(await program.exec(`return logState.count`), count);
  await click(program, '.log-filter option[value=""]');
});

test("settings page: normalised fields saved as the settings file; refusals; the theme button", async () => {
  await click(program, '#nav-bottom .nav-item[data-page="settings"]');
  const cases = [
    [{ threadCount: "", maxLogLines: "0", jpegQuality: "0" }, { threadCount: 4, maxLogLines: 2000, jpegQuality: 90 }],
    [{ threadCount: "40", maxLogLines: "300", jpegQuality: "75" }, { threadCount: 16, maxLogLines: 300, jpegQuality: 75 }],
    [{ threadCount: "-3", maxLogLines: "abc", jpegQuality: "" }, { threadCount: 1, maxLogLines: 2000, jpegQuality: 90 }],
  ];
  await type(program, "#f-ffmpegPath", "/opt/ff/ffmpeg");
  await type(program, "#f-defaultOutputDir", "/srv/输出");
  await click(program, '#f-theme option[value="dark"]');
  await click(program, "#f-autoFixExif");
  for (const [typed, expected] of cases) {
    for (const [k, v] of Object.entries(typed)) await type(program, "#f-" + k, v);
    await program.exec(`$("#settings-save-status").textContent = ""; return 1`);
    await click(program, "#settings-save-btn");
    assert.ok(await until(program, `$("#settings-save-status").textContent !== ""`));
    assert.equal(await program.exec(`return $("#settings-save-status").textContent`), "✓ 已保存");
    const fontName = await program.exec(`return $("#f-fontName").value || "微软雅黑"`);
    assert.deepEqual(JSON.parse(readFileSync(settingsFile(home), "utf8")), {
      ffmpegPath: "/opt/ff/ffmpeg", defaultOutputDir: "/srv/输出", fontName, theme: "dark",
      autoFixExif: false, ...expected }, JSON.stringify(typed));
  }
  assert.deepEqual(await program.exec(`return [document.body.dataset.theme, localStorage.getItem("app-theme"),
    logState.max, logState.last.msg]`), ["dark", "dark", 2000, "全局设置已保存"]);

  // A value the native side refuses: the status says why, the file and the form stay.
  const saved = readFileSync(settingsFile(home), "utf8");
  await type(program, "#f-maxLogLines", "-5");
  await click(program, "#settings-save-btn");
  assert.ok(await until(program, `$("#settings-save-status").textContent.startsWith("保存失败：")`));
  assert.equal(readFileSync(settingsFile(home), "utf8"), saved);
  assert.equal(await program.exec(`return $("#f-maxLogLines").value`), "-5");

  // The theme button saves the whole record with the other theme and sets this page's choice.
  await click(program, "#theme-toggle");
  assert.ok(await until(program, `document.body.dataset.theme === "light"`));
  assert.equal(await program.exec(`return $("#f-theme").value`), "light");
  assert.ok(existsSync(settingsFile(home)));
  const afterToggle = JSON.parse(readFileSync(settingsFile(home), "utf8"));
  assert.deepEqual(afterToggle, { ...JSON.parse(saved), theme: "light" });
});

test("Control+P and Control+S are blocked in the window; Control+Alt+S and Control+C are not", async () => {
  await program.exec(`window.__keys = [];
    window.addEventListener("keydown", (e) => { if (e.key.length === 1) window.__keys.push([e.key.toLowerCase(), e.defaultPrevented]); });
    return 1`);
  await press(program, KEY.control, "p");
  await press(program, KEY.control, "s");
  await press(program, KEY.control, KEY.shift, "S");
  await press(program, KEY.control, KEY.alt, "s");
  await press(program, KEY.control, "c");
  assert.deepEqual(await program.exec(`return window.__keys`),
    [["p", true], ["s", true], ["s", true], ["s", false], ["c", false]]);
});

test("Control+A while the start's warm-up box is in the page selects none of its lines", async () => {
  await click(program, '.nav-item[data-page="run-log"]');
  await program.exec(`frameworkLog("info", "全选时的一行"); return 1`);
  assert.ok(await until(program, `document.querySelector(".log-body").textContent.includes("全选时的一行")`));
  // The warm-up is drawn anew and its frames wait on the test: its box stays in the page, scrolled
  // as its first frame leaves it.
  await program.exec(`const real = window.requestAnimationFrame;
    const held = window.__warmUpFrames = [];
    window.requestAnimationFrame = (step) => held.push(step);
    try {
      warmUpScroller();
      held.shift()();
    } finally {
      window.requestAnimationFrame = real;
    }
    document.activeElement.blur();
    return 1`);
  assert.ok(await program.exec(`return document.querySelector(".scroll-warmup").scrollTop > 0`), "the box is scrolled");
  await press(program, KEY.control, "a");
  const selected = await program.exec(`return getSelection().toString()`);
  assert.ok(selected.includes("全选时的一行"), "the page's own text is selected");
  assert.ok(!selected.includes("运行日志 line"), "the box's lines are not");
  await program.exec(`getSelection().removeAllRanges(); window.__warmUpFrames.forEach((step) => requestAnimationFrame(step)); return 1`);
  assert.ok(await until(program, `!document.querySelector(".scroll-warmup")`));
});

test("a preview event opens the overlay; its close button and Escape close it", async () => {
  await click(program, '.nav-item[data-page="run-log"]');
  const url = "data:image/gif;base64,R0lGODlhAQABAIAAAP8AAP///yH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==";
  const open = () => program.exec(`return [!$("#preview-layer").hidden, $("#preview-img").getAttribute("src")]`);
  // Played through the bridge's own event delivery, as the native side emits it.
  await program.exec(`quarmel.__emit("preview", { taskId: "x", dataUrl: arguments[0] }); return 1`, url);
  assert.deepEqual(await open(), [true, url]);
  await click(program, "#preview-close");
  assert.equal((await open())[0], false);
  await program.exec(`quarmel.__emit("preview", { taskId: "x", dataUrl: arguments[0] }); return 1`, url);
  await press(program, KEY.escape);
  assert.equal((await open())[0], false);
});
