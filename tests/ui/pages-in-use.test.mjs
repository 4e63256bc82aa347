// The function pages as a user meets them, in the real window with the real tasks: previews that
// leave the stop button and the sidebar free, the title list's undo and its too-large result,
// zero as a value, a stop click that lands after the run, the question before deleting the user's
// pictures, one run-log source per page, the dark theme's radio buttons, readable sidebar names
// and fields clear of the action bar, and the video page's hint.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { after, before, beforeEach, test } from "node:test";
import { click, clickAt, KEY, openPage, openWindow, pictureFolder, press, sentArgs, setFields, until }
  from "./framework-window.mjs";

let program, root, close;

before(async () => {
  ({ program, root, close } = await openWindow({ record: "sent" }));
  // What the native side reports, seen by the test itself: task ends (with the time they came)
  // and previews, per task id.
  await program.exec(`
    window.__ends = []; window.__previews = {};
    quarmel.listen("task_done", (e) => window.__ends.push({ id: e.payload.taskId, at: Date.now() }));
    quarmel.listen("preview", (e) => { window.__previews[e.payload.taskId] = (window.__previews[e.payload.taskId] || 0) + 1; });
    // Every opening of the preview overlay.
    window.__overlayOpens = 0;
    new MutationObserver(() => { if (!document.getElementById("preview-layer").hidden) window.__overlayOpens += 1; })
      .observe(document.getElementById("preview-layer"), { attributes: true, attributeFilter: ["hidden"] });
    window.__confirms = 0;
    window.confirm = () => { window.__confirms += 1; return true; };
    return 1`);
});

// Each test starts with no overlay or question over the window (a test that failed may have left one).
beforeEach(async () => {
  await program.exec(`document.getElementById("preview-layer").hidden = true;
    document.getElementById("confirm-cancel")?.click(); return 1`);
});

after(() => close?.());

const folder = (name, files = []) => pictureFolder(root, name, files);

const names = (n, stem, ext = "png") => Array.from({ length: n }, (_, k) => `${stem}${k + 1}.${ext}`);
const ends = (id) => program.exec(`return window.__ends.filter((e) => e.id === arguments[0]).length`, id);
// The run log's line count, and the lines appended since a count (the kept lines are capped).
const logFrom = () => program.exec(`return logState.count`);
const linesSince = (n) => program.exec(`const k = logState.count - arguments[0];
  return (k > 0 ? logState.entries.slice(-k) : []).map((e) => [e.source, e.level, e.msg])`, n);
const sentCount = async (cmd) => (await sentArgs(program, cmd)).length;

// The window's screenshot as RGBA rows (8-bit PNG, RGB or RGBA, not interlaced).
async function screenshot() {
  const png = Buffer.from(await program.call("GET", "/screenshot"), "base64");
  let pos = 8, width = 0, height = 0, channels = 4;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString("latin1", pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.equal(data[8], 8, "8-bit screenshot");
      channels = { 2: 3, 6: 4 }[data[9]];
    } else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = (v + p) & 255;
    }
  }
  return { width, height, channels, pixel: (x, y) => [...out.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

test("previews go to their page's own box: the stop button and the sidebar stay usable", async () => {
  // A long rule-collage run with a preview of every picture.
  await openPage(program, "rule-collage", { baseDir: folder("collage-bases", names(40, "b")), saveDir: join(root, "collage-out"),
    cols: "2", rows: "2", width: "1080", height: "1920", maxUsePerBase: "1000", fixedQty: "100000", stickerMode: "none" });
  await setFields(program, { qtyMode: "fixed", preview: true });
  await program.exec(`window.__overlayOpens = 0; return 1`);
  await click(program, "#run-btn");
  assert.ok(await until(program, `(window.__previews["rule-collage"] || 0) >= 3 && document.querySelector("#inline-preview img")`));
  await press(program, KEY.escape);
  assert.ok(await until(program, `(window.__previews["rule-collage"] || 0) >= 6`));
  assert.equal(await program.exec(`return window.__overlayOpens`), 0, "the overlay stays shut on the page with its own box");
  assert.ok((await program.exec(`return document.querySelector("#inline-preview img").getAttribute("src")`)).startsWith("data:image/jpeg"));
  // The real click reaches "■ 停止" (a covered button would refuse the click) and the run stops.
  assert.equal(await program.exec(`return document.getElementById("run-btn").textContent`), "■ 停止",
    JSON.stringify(await linesSince(0)).slice(-600));
  await click(program, "#run-btn");
  assert.ok(await until(program, `window.__ends.some((e) => e.id === "rule-collage")`));
  const made = await program.exec(`const end = logState.entries.filter((e) => e.source === "规则拼图" && e.msg.startsWith("制作任务结束")).pop();
    return end ? Number(end.msg.match(/共制作 (\\d+) 张/)[1]) : -1`);
  assert.ok(made > 0 && made < 100000, `stopped after ${made} pictures`);

  // An AI-cover run while another page is shown: its previews open nothing over that page.
  const titles = join(root, "ai-titles.txt");
  writeFileSync(titles, Array.from({ length: 30000 }, (_, k) => `封面${k + 1}`).join("\n"));
  await openPage(program, "cover-ai");
  await setFields(program, { bgDir: folder("ai-bgs", ["b.png"]), txtPath: titles, saveDir: join(root, "ai-out"), width: "960", height: "540" });
  await setFields(program, { titleSource: "txt", bgUse: "seq" }, { changeEvents: true });
  await click(program, "#run-btn");
  assert.ok(await until(program, `runningTasks.has("cover-ai")`));
  await click(program, `#nav .nav-item[data-page="fission"]`);
  const seen = await program.exec(`return window.__previews["cover-ai"] || 0`);
  assert.ok(await until(program, `(window.__previews["cover-ai"] || 0) >= ${seen + 2}`),
    `previews came while fission was shown (${seen} before): ` + JSON.stringify(await linesSince(0)).slice(-600));
  assert.equal(await program.exec(`return [window.__overlayOpens, currentPageId].join()`), "0,fission");
  // The sidebar takes the click back to the page and its stop button stops the run.
  await click(program, `#nav .nav-item[data-page="cover-ai"]`);
  assert.ok(await until(program, `currentPageId === "cover-ai" && document.getElementById("run-btn").textContent === "■ 停止"`));
  await click(program, "#run-btn");
  assert.ok(await until(program, `window.__ends.some((e) => e.id === "cover-ai")`));
  assert.equal(await program.exec(`return window.__overlayOpens`), 0);
});

test("the title list's new list can be undone, and a list too large to store is said and kept", async () => {
  await openPage(program, "title-fission", { titles: "甲\n乙", keywords: "x\ny", punctuation: "-" });
  await setFields(program, { mode: "suffix" });
  await click(program, "#run-btn");
  const area = `document.getElementById("f-titles").value`;
  assert.equal(await program.exec(`return ${area}`), "甲-x\n甲-y\n乙-x\n乙-y");
  await click(program, "#f-titles");
  await press(program, KEY.control, "z");
  assert.ok(await until(program, `${area} === "甲\\n乙"`), "Ctrl+Z brings the list before the press back");
  // The undone list is also what the page stores.
  assert.equal(JSON.parse(await program.exec(`return localStorage.getItem("form:title-fission")`)).titles, "甲\n乙");

  // A new list larger than what the browser's storage still takes (the storage is filled up first,
  // as a list of 200,000 titles fills it: the window stays quick with 5,000).
  const titles = Array.from({ length: 100 }, (_, k) => `这是一个相当长的原始标题第${k + 1}条`).join("\n");
  const keywords = Array.from({ length: 50 }, (_, k) => `关键词${k + 1}号`).join("\n");
  await setFields(program, { titles, keywords });
  await program.exec(`
    let i = 0;
    for (const size of [262144, 16384]) {
      for (;;) {
        try { localStorage.setItem("zz-filler-" + i, "x".repeat(size)); i += 1; } catch (_) { break; }
      }
    }
    window.__fillers = i;
    return 1`);
  const n = await logFrom();
  await click(program, "#run-btn");
  assert.ok(await until(program, `logState.count > ${n}`));
  assert.equal(await program.exec(`return ${area}.split("\\n").length`), 5000);
  const lines = await linesSince(n);
  assert.deepEqual(lines[0], ["标题裂变", "ok", "裂变完成：100 个标题 → 5000 个新标题"]);
  assert.equal(lines.length, 2, "the page says the list was not stored");
  assert.deepEqual(lines[1].slice(0, 2), ["标题裂变", "error"]);
  assert.match(lines[1][2], /5000 行.*无法保存/);
  // The page itself says it in full where it can be read: at the top of the page, in sight, not cut.
  const note = () => program.exec(`const n = document.getElementById("title-unstored");
    const r = n.getBoundingClientRect(), host = document.getElementById("page-host").getBoundingClientRect();
    return { shown: !n.hidden && r.height > 0, text: n.textContent, inSight: r.top >= host.top && r.bottom <= host.bottom,
      whole: n.scrollWidth <= n.clientWidth && n.scrollHeight <= n.clientHeight + 1 }`);
  const warning = "标题库（5000 行）太大，无法保存到本机存储：本次运行中切换页面仍会保留，但关闭程序后不会恢复，请先复制保存。";
  assert.deepEqual(await note(), { shown: true, text: warning, inSight: true, whole: true });
  // Shown again, the page shows the new list, not an older one.
  await click(program, `#nav .nav-item[data-page="run-log"]`);
  await click(program, `#nav .nav-item[data-page="title-fission"]`);
  assert.ok(await until(program, `currentPageId === "title-fission"`));
  assert.equal(await program.exec(`return ${area}.split("\\n").length`), 5000);
  assert.equal(await program.exec(`return ${area}.split("\\n")[4999]`), "这是一个相当长的原始标题第100条-关键词50号");
  assert.deepEqual(await note(), { shown: true, text: warning, inSight: true, whole: true });
  // The page's own button brings the list before the press back as well.
  await click(program, "#title-undo-btn");
  assert.ok(await until(program, `${area} === ${JSON.stringify(titles)}`));
  await program.exec(`for (let i = 0; i < window.__fillers; ++i) localStorage.removeItem("zz-filler-" + i); return 1`);
  // Once the list shown can be stored again, the warning goes.
  await setFields(program, { titles: "甲" });
  assert.ok(await until(program, `document.getElementById("title-unstored").hidden`));
});

// Waits until the task `id` has ended `count` times in all; a failed wait says the last lines.
async function untilEnded(id, count) {
  const done = await until(program, `window.__ends.filter((e) => e.id === ${JSON.stringify(id)}).length >= ${count}`);
  assert.ok(done, `${id} did not end ${count} time(s): ` + JSON.stringify(await linesSince(0)).slice(-800));
}

test("zero is a value: the first second, coordinates 0 and no outline are sent as 0", async () => {
  const n = await sentCount("task_video_shot");
  await openPage(program, "video-shot", { videoDir: folder("videos"), saveDir: join(root, "shots"), atSec: "0" });
  await setFields(program, { mode: "at" });
  await click(program, "#run-btn");
  await untilEnded("video-shot", 1);
  await setFields(program, { atSec: "" });
  await click(program, "#run-btn");
  await untilEnded("video-shot", 2);
  assert.deepEqual((await sentArgs(program, "task_video_shot")).slice(n).map((a) => a.args.atSec), [0, 5]);

  const m = await sentCount("task_batch_tuwen");
  await openPage(program, "batch-tuwen", { bgDir: join(root, "no-such-bg"), saveDir: join(root, "tuwen-out"),
    titleX: "0", titleY: "0", copyX: "0", copyY: "0" });
  await setFields(program, { titlePos: "xy" });
  await click(program, "#run-btn");
  await untilEnded("batch-tuwen", 1);
  const tuwen = (await sentArgs(program, "task_batch_tuwen")).slice(m).map((a) => a.args);
  assert.deepEqual(tuwen.map((a) => [a.titleX, a.titleY, a.copyX, a.copyY]), [[0, 0, 0, 0]]);

  const k = await sentCount("task_cover_text");
  await openPage(program, "cover-text", { bgDir: join(root, "no-such-bg"), videoDir: join(root, "videos"), saveDir: join(root, "cover-out"),
    borderWidth: "0" });
  await click(program, "#run-btn");
  await untilEnded("cover-text", 1);
  await setFields(program, { borderWidth: "" });
  await click(program, "#run-btn");
  await untilEnded("cover-text", 2);
  assert.deepEqual((await sentArgs(program, "task_cover_text")).slice(k).map((a) => a.args.borderWidth), [0, 2]);
  // The native side took every record (no "调用失败").
  assert.equal(await program.exec(`return logState.entries.filter((e) => e.msg.startsWith("调用失败")).length`), 0);
});

test("a click that lands just after a run ended starts no new run", async () => {
  await openPage(program, "rule-collage", { baseDir: folder("one-base", ["b.png"]), saveDir: join(root, "rest-out"), stickerMode: "none" });
  const idle = `!runningTasks.has("rule-collage") && !document.getElementById("run-btn").disabled`;
  // Where the run button stands, so that the late click needs no look-up after the run's end.
  const spot = await program.exec(`const r = document.getElementById("run-btn").getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
  // The run's own end comes just before a click meant for "■ 停止". A click that starts no run
  // landed on the resting button; one that starts a run must have come after the rest (less a
  // margin for the page's own listeners, which see the end a moment apart). A machine too slow to
  // click within the rest makes the round say nothing, and it is tried again.
  const sinceEnd = `const end = window.__ends.filter((e) => e.id === "rule-collage")[arguments[1]].at;
    return window.__sent.filter((s) => s.cmd === "task_collage").slice(arguments[0]).map((s) => s.at - end)`;
  let counted = false;
  for (let round = 0; round < 10 && !counted; ++round) {
    assert.ok(await until(program, idle));
    const ended = await ends("rule-collage");
    await click(program, "#run-btn");
    await untilEnded("rule-collage", ended + 1);
    const runs = await sentCount("task_collage");
    await clickAt(program, spot);
    assert.ok(await until(program, idle));
    const late = await program.exec(sinceEnd, runs, ended);
    assert.ok(late.every((ms) => ms >= 750), `a run started ${late} ms after the last one ended`);
    counted = late.length === 0;
  }
  assert.ok(counted, "a click landed while the button rested");
  // Once the button takes clicks again, a press starts a run.
  const runs = await sentCount("task_collage");
  await click(program, "#run-btn");
  assert.equal(await sentCount("task_collage"), runs + 1);
  assert.ok(await until(program, `!runningTasks.has("rule-collage")`));
});

test("fission asks once before deleting the user's base pictures; a move asks nothing", async () => {
  const bases = folder("fission-bases", ["base.png"]);
  const stickers = folder("fission-stickers", ["s.png"]);
  await openPage(program, "fission", { baseDir: bases, pngDir: stickers, saveDir: join(root, "fission-out"), titles: "组一" });
  await setFields(program, { baseHandling: "delete" });
  const runs = await sentCount("task_fission");
  await click(program, "#run-btn");
  assert.ok(await until(program, `document.getElementById("confirm-layer")`));
  const question = await program.exec(`return document.getElementById("confirm-layer").textContent`);
  assert.match(question, /删除/);
  await click(program, "#confirm-cancel");
  assert.ok(await until(program, `!document.getElementById("confirm-layer")`));
  assert.equal(await sentCount("task_fission"), runs, "取消 starts nothing");
  assert.equal(await program.exec(`return runningTasks.has("fission")`), false);
  assert.ok(existsSync(join(bases, "base.png")));

  await click(program, "#run-btn");
  assert.ok(await until(program, `document.getElementById("confirm-layer")`));
  await click(program, "#confirm-ok");
  assert.ok(await until(program, `window.__ends.some((e) => e.id === "fission")`));
  assert.equal(await sentCount("task_fission"), runs + 1);
  assert.equal(existsSync(join(bases, "base.png")), false);

  // "移动" keeps the picture: the run starts at once.
  folder("fission-bases", ["base2.png"]);
  await setFields(program, { baseHandling: "move", moveDir: join(root, "fission-moved") });
  await click(program, "#run-btn");
  assert.equal(await program.exec(`return !!document.getElementById("confirm-layer")`), false);
  assert.equal(await sentCount("task_fission"), runs + 2);
  assert.ok(await until(program, `window.__ends.filter((e) => e.id === "fission").length === 2`));
  assert.equal(await program.exec(`return window.__confirms`), 0, "no window.confirm");
});

test("the question before deleting holds the focus: Tab cycles its buttons, nothing behind it answers", async () => {
  await openPage(program, "fission", { baseDir: folder("trap-bases", ["base.png"]), pngDir: folder("trap-stickers", ["s.png"]),
    saveDir: join(root, "trap-out"), titles: "组一" });
  await setFields(program, { baseHandling: "delete" });
  const runs = await sentCount("task_fission");
  await click(program, "#run-btn");
  assert.ok(await until(program, `document.getElementById("confirm-layer")`));
  const focus = () => program.exec(`return document.activeElement.id || document.activeElement.tagName`);
  const walk = [];
  for (let i = 0; i < 4; i++) {
    await press(program, KEY.tab);
    walk.push(await focus());
  }
  for (let i = 0; i < 2; i++) {
    await press(program, KEY.shift, KEY.tab);
    walk.push(await focus());
  }
  assert.deepEqual(walk, ["confirm-ok", "confirm-cancel", "confirm-ok", "confirm-cancel", "confirm-ok", "confirm-cancel"]);

  // A sidebar entry given the focus by a script does not keep it, and keys meant for it do nothing.
  await program.exec(`document.querySelector('#nav .nav-item[data-page="run-log"]').focus(); return 1`);
  assert.equal(await focus(), "confirm-cancel");
  await program.exec(`document.querySelector('#nav .nav-item[data-page="run-log"]')
    .dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })); return 1`);
  // A pointer on a sidebar entry lands on the veil, which answers "取消".
  await clickAt(program, "#nav .nav-item");
  assert.ok(await until(program, `!document.getElementById("confirm-layer")`));
  assert.equal(await program.exec(`return currentPageId`), "fission");
  assert.equal(await sentCount("task_fission"), runs, "nothing started");

  // Enter answers the question on the button that has the focus; the page behind takes keys again.
  await click(program, "#run-btn");
  assert.ok(await until(program, `document.getElementById("confirm-layer")`));
  await press(program, KEY.tab);
  await press(program, KEY.tab);
  await press(program, KEY.enter);
  assert.ok(await until(program, `!document.getElementById("confirm-layer")`));
  assert.equal(await sentCount("task_fission"), runs);
  assert.equal(await program.exec(`return document.querySelectorAll("[inert]").length`), 0);
  assert.equal(await program.exec(`return currentPageId`), "fission");
});

test("however the question before deleting closes, the focus goes back to the run button", async () => {
  const bases = folder("refocus-bases");
  await openPage(program, "fission", { baseDir: bases, pngDir: folder("refocus-stickers", ["s.png"]),
    saveDir: join(root, "refocus-out"), titles: "组一", baseHandling: "delete" });
  const focus = () => program.exec(`return document.activeElement.id || document.activeElement.tagName`);
  const closings = [
    ["取消", () => click(program, "#confirm-cancel")],
    ["Escape", () => press(program, KEY.escape)],
    ["a click behind it", () => clickAt(program, "#nav .nav-item")],
    ["继续", () => click(program, "#confirm-ok")],
  ];
  for (const [way, close] of closings) {
    folder("refocus-bases", ["base.png"]);
    const ran = await ends("fission");
    await click(program, "#run-btn");
    assert.ok(await until(program, `document.getElementById("confirm-layer")`));
    assert.equal(await focus(), "confirm-cancel");
    await close();
    // After 继续 the run starts and ends, and the button rests a moment before it takes clicks again.
    assert.ok(await until(program, `!document.getElementById("confirm-layer") && !runningTasks.has("fission")
      && window.__ends.filter((e) => e.id === "fission").length === ${way === "继续" ? ran + 1 : ran}
      && !document.getElementById("run-btn").disabled`), way);
    assert.equal(await focus(), "run-btn", way);
  }
  assert.equal(existsSync(join(bases, "base.png")), false, "继续 ran the deleting run");
});

test("the run-log filter lists one source per page", async () => {
  // Per page: a record the native side refuses (the framework's "调用失败" line), then a real run
  // that the task refuses (the task's own line).
  const cases = [
    ["rule-collage", { baseDir: join(root, "none"), saveDir: join(root, "x"), cols: "-3" }, { cols: "2" }],
    ["batch-tuwen", { bgDir: join(root, "none"), saveDir: join(root, "x"), quality: "-1" }, { quality: "90" }],
    ["cover-ai", { bgDir: join(root, "none"), videoDir: join(root, "none"), saveDir: join(root, "x"), width: "-5" }, { width: "64" }],
  ];
  for (const [id, bad, good] of cases) {
    await openPage(program, id, bad);
    const n = await logFrom();
    await click(program, "#run-btn");
    assert.ok(await until(program, `logState.count > ${n} && logState.entries.slice(${n} - logState.count).some((e) => e.msg.startsWith("调用失败"))`),
      `${id}: ${JSON.stringify(await linesSince(n))}`);
    const ended = await ends(id);
    await setFields(program, good);
    await click(program, "#run-btn");
    assert.ok(await until(program, `window.__ends.filter((e) => e.id === ${JSON.stringify(id)}).length > ${ended}`));
    const sources = [...new Set((await linesSince(n)).map(([source]) => source))];
    assert.equal(sources.length, 1, `${id}: ${sources.join(" / ")}`);
  }
  await click(program, `#nav .nav-item[data-page="run-log"]`);
  const choices = await program.exec(`return Array.from(document.querySelector(".log-filter").options, (o) => o.value)`);
  for (const pair of [["规则拼图", "规则拼图加水印"], ["图文批量", "图文批量制作"], ["AI封面", "视频AI封面"]]) {
    assert.equal(pair.filter((s) => choices.includes(s)).length, 1, pair.join(" / "));
  }
});

test("the dark theme draws unselected radio buttons and check boxes dark", async () => {
  await openPage(program, "rule-collage");
  await program.exec(`applyTheme("dark"); return 1`);
  const boxes = await program.exec(`
    const pick = [document.querySelector('input[name="selection"]:not(:checked)'), document.getElementById("f-highQuality")];
    return pick.map((e) => { e.scrollIntoView({ block: "center" }); return null; }) && pick.map((e) => {
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), checked: e.checked };
    })`);
  assert.deepEqual(boxes.map((b) => b.checked), [false, false]);
  // The screenshot is taken once the theme and the scroll have been painted.
  await program.exec(`window.__painted = false;
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = true; })); return 1`);
  assert.ok(await until(program, "window.__painted"));
  const shot = await screenshot();
  const scale = shot.width / (await program.exec(`return window.innerWidth`));
  for (const b of boxes) {
    // The middle of an unselected control: the theme's dark field colour, not white.
    const [r, g, bl] = shot.pixel(Math.round(b.x * scale), Math.round(b.y * scale));
    assert.ok(r + g + bl < 3 * 90, `an unselected control reads dark, got rgb(${r},${g},${bl})`);
  }
  await program.exec(`applyTheme("light"); return 1`);
});

test("every sidebar name is readable and no field lies under the action bar", async () => {
  const cut = await program.exec(`return Array.from(document.querySelectorAll("#nav .nav-title"))
    .filter((t) => t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1).map((t) => t.textContent)`);
  assert.deepEqual(cut, []);

  await openPage(program, "cover-ai");
  assert.ok(await until(program, `document.querySelectorAll("#aiGrid .png-cell").length > 0`));
  // The save folder's "浏览" brought into view as a user scrolls to it: what is at its middle is
  // the button itself, and the bar never overlaps the scrolling page.
  const hit = await program.exec(`
    const b = document.querySelector('.pick[data-target="saveDir"]');
    b.scrollIntoView({ block: "nearest" });
    const r = b.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const host = document.getElementById("page-host").getBoundingClientRect();
    const bar = document.getElementById("action-bar").getBoundingClientRect();
    return [at === b, bar.top >= host.bottom - 0.5, innerWidth + "x" + innerHeight];`);
  assert.deepEqual(hit.slice(0, 2), [true, true], `at ${hit[2]}`);
  // The real click reaches it: the folder chosen lands in the field. On a busy machine the page
  // may still move between finding the button and clicking it, so a click that opened no dialog
  // is given again.
  await program.exec(`return quarmel.automation.answerDialog("/tmp/covers-here")`);
  const chosen = `document.getElementById("f-saveDir").value === "/tmp/covers-here"`;
  let reached = false;
  for (let tries = 0; tries < 3 && !reached; ++tries) {
    await click(program, '.pick[data-target="saveDir"]');
    reached = await until(program, chosen, 20000);
  }
  assert.ok(reached,
    JSON.stringify(await program.exec(`return [document.getElementById("f-saveDir").value, quarmel.automation.dialogsShown()]`)));
});

test("the video page's hint names ffmpeg", async () => {
  await openPage(program, "video-shot");
  const hint = await program.exec(`return document.querySelector("#page-host .hint").textContent`);
  assert.equal(hint, "需要 ffmpeg：可在【全局设置】中配置 ffmpeg 路径。");
});
