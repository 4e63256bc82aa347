// The AI cover page in the real window: its lists, the live text preview with the real renderer,
// the theme grid, the source blocks, what it refuses, the record it sends, and the covers the real
// task makes and shows on the page's stage.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { click, openWindow, sentArgs, setFields as setPageFields, settled as quiet, until, PNG_1X2 }
  from "./framework-window.mjs";

let program, root, close;

before(async () => ({ program, root, close } = await openWindow({ record: "sent", timers: true })));

after(() => close?.());

const renders = async () => (await sentArgs(program, "png_render")).map((a) => a.req);
const lastRender = async () => (await renders()).slice(-1)[0];
const text = (id) => program.exec(`return document.getElementById(arguments[0]).textContent`, id);

// Shows the page with its stored form cleared and waits for its lists and first preview.
async function openPage() {
  await program.exec(`localStorage.removeItem("form:cover-ai"); return 1`);
  await click(program, "#nav .nav-item[data-page=\"text-png\"]");
  await click(program, "#nav .nav-item[data-page=\"cover-ai\"]");
  assert.ok(await until(program, `currentPageId === "cover-ai" && document.querySelectorAll("#aiGrid .png-cell").length > 0`));
  await settled();
}

// Waits until no preview is pending or in flight and the shown answer is for the last request.
async function settled() {
  assert.ok(await quiet(program, `document.getElementById("aiBusy").hidden`));
}

// Fields set as on the page: radios and selects send "change".
const setFields = (fields) => setPageFields(program, fields, { changeEvents: true });

// Clicks an element after bringing it to the middle of the view (the page scrolls in its host).
async function press(css) {
  await program.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); return 1`, css);
  await click(program, css);
}

// What the run button would send for the form as it stands (null when the page refused it).
const built = () => program.exec(`const b = pageDef("cover-ai").build(collectForm("cover-ai")); return b && b.args`);

test("a first visit fills the lists and previews a random theme that stays while the user types", async () => {
  await openPage();
  const [themes, effects, fonts] = await program.exec(`return Promise.all(["png_list_themes", "png_list_effects", "png_list_fonts"]
    .map((c) => quarmel.invoke(c)))`);
  const page = await program.exec(`
    const opts = (id) => Array.from(document.getElementById(id).options, (o) => [o.value, o.textContent]);
    const value = (id) => document.getElementById(id).value;
    return {
      themes: opts("f-theme"), effects: opts("f-effect"), fonts: opts("f-font"),
      chosen: [value("f-theme"), value("f-effect"), value("f-font")],
      count: document.getElementById("aiThemeCount").textContent,
      cells: Array.from(document.querySelectorAll("#aiGrid .png-cell"), (c) => [c.dataset.id, c.querySelector(".png-label").textContent, c.title]),
      on: document.querySelectorAll("#aiGrid .png-cell.on").length,
      blocks: Array.from(document.querySelectorAll("[data-src]"), (b) => [b.dataset.src, b.hidden]),
      sliders: [document.getElementById("aiTextWidthVal").textContent, document.getElementById("aiTopRatioVal").textContent],
      stage: document.getElementById("aiStage").className,
      nav: Array.from(document.querySelector('#nav .nav-item[data-page="cover-ai"]').closest(".nav-group").querySelectorAll(".nav-item"),
        (i) => i.dataset.page).slice(-1)[0],
      navText: [document.querySelector('#nav .nav-item[data-page="cover-ai"]').closest(".nav-group").querySelector(".nav-group-title").textContent,
        document.querySelector('#nav .nav-item[data-page="cover-ai"] .icon').textContent],
      run: document.getElementById("run-btn").textContent,
    };`);
  const optionText = (t) => `#${t.id} ${t.name} · ${t.desc}`;
  assert.deepEqual(page.themes, [["", "🎲 每张随机"], ...themes.map((t) => [String(t.id), optionText(t)])]);
  assert.deepEqual(page.effects, [["", "跟随主题"], ...effects.map((e) => [e.value, e.label])]);
  assert.deepEqual(page.fonts, fonts.map((f) => [f.value, f.label]));
  assert.deepEqual(page.chosen, ["", "", "bold"]);
  assert.equal(page.count, "88 套主题 × 11 种特效");
  assert.deepEqual(page.cells, themes.map((t) => [String(t.id), `#${t.id}${t.desc}`, optionText(t)]));
  assert.equal(page.on, 0, "no card is marked while the theme is random");
  assert.deepEqual(page.blocks, [["video", false], ["txt", true], ["fixed", true]]);
  assert.deepEqual(page.sliders, ["84%", "50%"]);
  assert.equal(page.stage, "png-stage dark");
  assert.equal(page.nav, "cover-ai", "the last page of its group");
  assert.deepEqual(page.navText, ["封面制作", "🌟"]);
  assert.equal(page.run, "▶ 开始生成封面");

  const first = await lastRender();
  const n = Number(first.theme);
  assert.ok(Number.isInteger(n) && n >= 1 && n <= 88, first.theme);
  assert.deepEqual(first, { texts: ["示例视频标题"], width: 1280, height: 720, theme: first.theme, effect: "", font: "bold",
    textWidth: 0.84, topRatio: 0.5, scale: 0.4375, bgWidth: 0, bgHeight: 0 });
  assert.equal(await text("aiSizeBadge"), "1280 × 720 · 预览 44%");
  const t = themes[n - 1];
  const literal = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  assert.match(await text("aiPreviewMsg"),
    new RegExp(`^${literal(`主题 #${n} ${t.name}（${t.desc}） · 特效 ${t.autoEffect} · 自动字号约 `)}\\d+px$`));
  assert.ok((await program.exec(`return document.getElementById("aiPreview").getAttribute("src")`)).startsWith("data:image/png;base64,"));

  // Typing fast sends one render after the pause; sizes are whole numbers held within 16..8000.
  const before = (await renders()).length;
  await setFields([{ width: "1" }, { width: "10" }, { width: "100" }, { width: "1000" }, { width: "10000" }, { width: "100000" },
    { height: "abc", wrapChars: "5", titleSource: "fixed", fixedText: " \n 一二三四五六七 \n末" }]);
  await settled();
  const after = await renders();
  assert.equal(after.length, before + 1, "one render for the burst");
  const req = after.at(-1);
  assert.deepEqual([req.width, req.height, req.theme, req.texts], [8000, 720, first.theme, ["一二三四五", "六七"]]);
  assert.equal(req.scale, 0.07);
  assert.equal(await text("aiSizeBadge"), "8000 × 720 · 预览 7%");
  assert.deepEqual(await program.exec(`return Array.from(document.querySelectorAll("[data-src]"), (b) => b.hidden)`), [true, true, false]);
  // The record keeps what was typed; the task holds the size within its own bounds.
  await setFields({ bgDir: "/bg", saveDir: "/out" });
  const rec = await built();
  assert.deepEqual([rec.width, rec.height, rec.wrapChars, rec.fixedText], [100000, 720, 5, " \n 一二三四五六七 \n末"]);
});

test("the theme grid picks, marks and searches; a failed preview says why", async () => {
  await openPage();
  await press('#aiGrid .png-cell[data-id="7"]');
  await settled();
  assert.equal((await lastRender()).theme, "7");
  assert.deepEqual(await program.exec(`return [document.getElementById("f-theme").value,
    Array.from(document.querySelectorAll("#aiGrid .png-cell.on"), (c) => c.dataset.id), JSON.parse(localStorage.getItem("form:cover-ai")).theme]`),
  ["7", ["7"], "7"]);
  assert.match(await text("aiPreviewMsg"), /^主题 #7 /);

  await setFields({ theme: "" });
  assert.equal(await program.exec(`return document.querySelectorAll("#aiGrid .png-cell.on").length`), 0);
  await setFields({ theme: "12" });
  assert.deepEqual(await program.exec(`return Array.from(document.querySelectorAll("#aiGrid .png-cell.on"), (c) => c.dataset.id)`), ["12"]);

  const search = (q) => program.exec(`const s = document.getElementById("aiSearch"); s.value = arguments[0];
    s.dispatchEvent(new Event("input", { bubbles: true }));
    return [Array.from(document.querySelectorAll("#aiGrid .png-cell"), (c) => [c.hidden, c.dataset.search]), document.getElementById("aiEmpty").hidden]`, q);
  const [cells, emptyHidden] = await search("  NEON ");
  assert.ok(cells.some(([hidden]) => !hidden), "some theme mentions neon");
  for (const [hidden, s] of cells) assert.equal(hidden, !s.includes("neon"), s);
  assert.equal(emptyHidden, true);
  const [none, emptyHidden2] = await search("没有这样的主题");
  assert.ok(none.every(([hidden]) => hidden));
  assert.equal(emptyHidden2, false);
  await search("");

  // A font the renderer cannot find: the picture stays and the message says why. The preview of
  // theme 12 is let in first, so the picture compared is the last one shown.
  await settled();
  const shown = await program.exec(`return document.getElementById("aiPreview").getAttribute("src")`);
  await program.exec(`const f = document.getElementById("f-font"); f.append(new Option("x", "/no/such/font.ttf")); return 1`);
  await setFields({ font: "/no/such/font.ttf" });
  await settled();
  assert.equal(await text("aiPreviewMsg"), "预览失败：字体文件不存在: /no/such/font.ttf");
  assert.equal(await program.exec(`return document.getElementById("aiPreview").getAttribute("src")`), shown);
});

test("the page refuses a form that misses a folder, a file or the text of its source", async () => {
  await openPage();
  const steps = [
    [{}, "请先选择背景图片目录"],
    [{ bgDir: "/bg" }, "请先选择视频目录"],
    [{ titleSource: "txt" }, "请先选择标题文件"],
    [{ titleSource: "fixed", fixedText: " \n\u3000" }, "请先填写固定文字"],
    [{ fixedText: "甲" }, "请先选择保存目录"],
    // With the video source an empty fixed text is no obstacle.
    [{ titleSource: "video", videoDir: "/v", fixedText: "", saveDir: "/out" }, null],
  ];
  for (const [fields, complaint] of steps) {
    await setFields(fields);
    const lines = await program.exec(`const n = logState.entries.length;
      const b = pageDef("cover-ai").build(collectForm("cover-ai"));
      return [b === null, logState.entries.slice(n).map((e) => [e.source, e.level, e.msg])]`);
    assert.deepEqual(lines, complaint ? [true, [["AI封面", "error", complaint]]] : [false, []], JSON.stringify(fields));
  }
  // Empty and zero numbers take their defaults; the record has every key of the task.
  await setFields({ width: "", height: "0", quality: "", wrapChars: "", outFormat: "png", sizeFromBg: true, livePreview: false,
    textWidth: "0.3", topRatio: "0.9" });
  assert.deepEqual(await built(), { bgDir: "/bg", bgUse: "rand", titleSource: "video", videoDir: "/v", txtPath: "", fixedText: "",
    theme: "", effect: "", font: "bold", textWidth: 0.3, topRatio: 0.9, wrapChars: 0, width: 1280, height: 720,
    sizeFromBg: true, outFormat: "png", quality: 92, saveDir: "/out", livePreview: false });
});

test("the real task makes the covers and its previews replace the text preview on the stage", async () => {
  await openPage();
  const bgs = join(root, "bgs");
  mkdirSync(bgs, { recursive: true });
  writeFileSync(join(bgs, "b.png"), PNG_1X2);
  const save = join(root, "covers");
  await setFields({ bgDir: bgs, titleSource: "fixed", fixedText: "甲\n\n乙", saveDir: save, width: "64", height: "32", bgUse: "seq" });
  await settled();
  const before = await program.exec(`return logState.entries.length`);
  await press("#run-btn");
  assert.ok(await until(program, `logState.entries.slice(${before}).some((e) => e.msg.startsWith("AI 封面生成结束"))
    && !runningTasks.has("cover-ai")`));
  const [task] = await sentArgs(program, "task_ai_cover");
  assert.equal(task.taskId, "cover-ai");
  assert.deepEqual(task.args, { bgDir: bgs, bgUse: "seq", titleSource: "fixed", videoDir: "", txtPath: "",
    fixedText: "甲\n\n乙", theme: "", effect: "", font: "bold", textWidth: 0.84, topRatio: 0.5, wrapChars: 0, width: 64,
    height: 32, sizeFromBg: false, outFormat: "jpg", quality: 92, saveDir: save, livePreview: true });
  const lines = await program.exec(`return logState.entries.slice(arguments[0]).filter((e) => e.source === "AI封面").map((e) => [e.level, e.msg])`, before);
  assert.deepEqual(lines, [["info", "待生成 2 张封面（背景 1 张，随机主题，特效 跟随主题）"], ["ok", "[1/2] 已生成：" + join(save, "甲.jpg")], ["ok", "[2/2] 已生成：" + join(save, "乙.jpg")],
    ["info", "AI 封面生成结束：成功 2 张，失败 0 张"]]);
  assert.deepEqual(readdirSync(save).sort(), ["乙.jpg", "甲.jpg"].sort());
  // The first cover came back as a preview: on this page's stage, not in the overlay.
  assert.ok(await until(program, `(document.getElementById("aiPreview").getAttribute("src") || "").startsWith("data:image/jpeg")`));
  assert.deepEqual(await program.exec(`return [document.getElementById("aiPreview").getAttribute("src").slice(0, 23),
    document.getElementById("aiPreviewMsg").textContent, document.getElementById("preview-layer").hidden]`),
  ["data:image/jpeg;base64,", "实时预览：刚生成的封面（完整效果以输出文件为准）", true]);
});
