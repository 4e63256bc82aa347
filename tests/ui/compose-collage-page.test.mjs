// The rule-collage page in the real window: the start page of a first start, what it refuses, the
// record it sends and the real task's lines, files and previews; presets and the live estimate.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { click, openWindow, pictureFolder, setFields, settled, until } from "./framework-window.mjs";

let program, root, close;

before(async () => ({ program, root, close } = await openWindow({ record: "invokes", timers: true })));

after(() => close?.());

const folder = (name, files = []) => pictureFolder(root, name, files);

async function showCollagePage({ clearForm = true } = {}) {
  await program.exec(`closePreview(); return 1`);
  if (clearForm) await program.exec(`localStorage.removeItem("form:rule-collage"); return 1`);
  await click(program, `#nav .nav-item[data-page="fission"]`);
  await click(program, `#nav .nav-item[data-page="rule-collage"]`);
  assert.ok(await until(program, `currentPageId === "rule-collage" && document.querySelector("#run-btn")`));
}

// Presses the run button; gives the commands sent and the lines that followed.
async function run({ waitForEnd = true } = {}) {
  const before = await program.exec(`closePreview(); window.__calls = []; return logState.entries.length`);
  await click(program, "#run-btn");
  if (waitForEnd) assert.ok(await until(program, `!runningTasks.has("rule-collage") && window.__calls.some((c) => c[0] === "task_collage")`));
  else assert.ok(await until(program, `logState.entries.length > ${before}`));
  return program.exec(`return { calls: window.__calls.filter((c) => c[0] !== "count_files"),
    lines: logState.entries.slice(arguments[0]).map((e) => [e.source, e.level, e.msg]) }`, before);
}

const estimate = () => program.exec(`return document.getElementById("collage-estimate").textContent`);
const countCalls = () => program.exec(`return window.__calls.filter((c) => c[0] === "count_files").map((c) => c[1])`);

test("a first start shows the page; it refuses missing folders, then runs the untouched form", async () => {
  const shown = await program.exec(`return { page: currentPageId,
    nav: [...document.querySelectorAll('#nav .nav-item[data-page="rule-collage"]')].map((i) =>
      [i.closest(".nav-group").querySelector(".nav-group-title").textContent, i.querySelector(".icon").textContent, i.title]),
    title: document.querySelector(".page-title").textContent,
    cards: [...document.querySelectorAll("#page-host .card-title")].map((c) => c.textContent),
    estimate: document.getElementById("collage-estimate").textContent,
    box: document.getElementById("inline-preview").textContent,
    buttons: [...document.querySelectorAll("#action-bar .btn")].map((b) => b.textContent) }`);
  assert.deepEqual(shown, {
    page: "rule-collage",
    nav: [["拼图与裂变", "🧩", "规则拼图加水印"]],
    title: "🧩 规则拼图加水印",
    cards: ["素材设置", "拼图参数", "生成模式", "实时预览"],
    estimate: "",
    box: "开始制作后在这里显示预览",
    buttons: ["▶ 开始处理", "📂 打开输出目录"],
  });

  const bases = folder("one-base", ["b.png"]);
  const save = join(root, "out");
  let { calls, lines } = await run({ waitForEnd: false });
  assert.deepEqual([calls, lines], [[], [["规则拼图", "error", "底图目录不能为空"]]]);
  await setFields(program, { baseDir: bases });
  ({ calls, lines } = await run({ waitForEnd: false }));
  assert.deepEqual([calls, lines], [[], [["规则拼图", "error", "保存目录不能为空"]]]);

  await setFields(program, { saveDir: save });
  ({ calls, lines } = await run());
  assert.deepEqual(calls, [["task_collage", { taskId: "rule-collage", args: {
    baseDir: bases, stickerDir: "", useFirstImage: false, firstImageDir: "", saveDir: save, width: 1080, height: 1920,
    cols: 2, rows: 2, selection: "random", maxUsePerBase: 10, stickerMode: "keep", quantityMode: "auto", fixedQty: 1,
    highQuality: false, preview: false } }]]);
  // The keys in the order the page sends them (the answer of a script does not keep an object's order).
  assert.deepEqual(await program.exec(`return Object.keys(window.__calls.find((c) => c[0] === "task_collage")[1].args)`), ["baseDir", "stickerDir", "useFirstImage", "firstImageDir", "saveDir",
    "width", "height", "cols", "rows", "selection", "maxUsePerBase", "stickerMode", "quantityMode", "fixedQty", "highQuality", "preview"]);
  const b = join(bases, "b.png");
  assert.deepEqual(lines.filter(([source]) => source === "规则拼图"), [
    ["规则拼图", "info", "贴图目录为空或读取不到贴图，本次将不使用贴图"],
    ["规则拼图", "info", "总制作数量：1"],
    ["规则拼图", "info", `第1张制作完成，使用规则：-${b}-${b}-${b}-${b}`],
    ["规则拼图", "info", "制作任务结束，共制作 1 张，请检查是否成功"],
  ]);
  assert.ok(existsSync(join(save, "1.jpg")));
  // The first picture's preview shows in the page's own box; no overlay covers the page.
  assert.ok(await until(program, `document.querySelector("#inline-preview img")`));
  assert.deepEqual(await program.exec(`return [!document.getElementById("preview-layer").hidden,
    document.querySelector("#inline-preview img").getAttribute("src").startsWith("data:image/jpeg;base64,")]`),
  [false, true]);
});

test("number boxes: empty or 0 send the defaults, a negative number reaches the task and is refused", async () => {
  await showCollagePage();
  const bases = folder("one-base", ["b.png"]);
  await setFields(program, { baseDir: bases, saveDir: join(root, "out2"), width: "", height: "0", cols: "0", rows: "",
    maxUsePerBase: "", fixedQty: "0", qtyMode: "fixed", selection: "sequence", stickerMode: "none", preview: true });
  let { calls } = await run();
  assert.deepEqual(calls[0][1].args, {
    baseDir: bases, stickerDir: "", useFirstImage: false, firstImageDir: "", saveDir: join(root, "out2"), width: 1080,
    height: 1920, cols: 2, rows: 2, selection: "sequence", maxUsePerBase: 10, stickerMode: "none", quantityMode: "fixed",
    fixedQty: 1, highQuality: false, preview: true });

  await setFields(program, { cols: "-3" });
  let lines;
  ({ calls, lines } = await run({ waitForEnd: false }));
  assert.equal(calls[0][1].args.cols, -3);
  assert.deepEqual(lines, [["规则拼图", "error",
    "调用失败：invalid args `args` for command `task_collage`: invalid value: integer `-3`, expected u32"]]);
  assert.equal(await program.exec(`return runningTasks.has("rule-collage")`), false);
});

test("the estimate counts the folders after a pause in its fields; presets fill the grid without one", async () => {
  const bases = folder("ten-bases", ["1.png", "2.png", "3.png", "4.png", "5.jpg", "6.jpeg", "7.bmp", "8.webp", "9.gif", "10.PNG", "11.tif"]);
  const stickers = folder("stickers", ["s1.png", "s3.jpg"]);  // JPEG stickers are not counted
  folder("stickers/deep", ["s2.png"]);
  await showCollagePage();
  assert.equal(await estimate(), "");

  // Several changes at once ask once, after the pause, for the bases only (no sticker folder).
  await program.exec(`window.__calls = []; return 1`);
  await setFields(program, { baseDir: bases, maxUsePerBase: "3", cols: "2" });
  assert.ok(await until(program, `document.getElementById("collage-estimate").textContent !== ""`));
  assert.equal(await estimate(), "底图：10 张｜贴图：0 张｜此组合约可制作：6 张");
  assert.deepEqual(await countCalls(), [{ dir: bases, exts: ["jpg", "jpeg", "png", "bmp", "webp", "gif"], recursive: true }]);

  await setFields(program, { stickerDir: stickers });
  assert.ok(await until(program, `document.getElementById("collage-estimate").textContent.includes("贴图：2 张")`));
  assert.equal(await estimate(), "底图：10 张｜贴图：2 张｜此组合约可制作：12 张");

  // A preset writes rows, columns and size; the estimate keeps its text until its fields change.
  await program.exec(`window.__calls = [];
    const sel = document.querySelector('#page-host [name="preset"]');
    sel.value = "5";
    sel.dispatchEvent(new Event("change", { bubbles: true }));
    return 1`);
  assert.deepEqual(await program.exec(`return ["rows", "cols", "width", "height"].map((n) => document.getElementById("f-" + n).value)`),
    ["2", "1", "1080", "1920"]);
  assert.equal(JSON.parse(await program.exec(`return localStorage.getItem("form:rule-collage")`)).cols, "1");
  assert.ok(await settled(program));
  assert.deepEqual(await countCalls(), []);
  assert.equal(await estimate(), "底图：10 张｜贴图：2 张｜此组合约可制作：12 张");
  await setFields(program, { rows: "2" });
  assert.ok(await until(program, `document.getElementById("collage-estimate").textContent.endsWith("30 张")`));

  // Shown again, the page restores its form and estimates at once; an emptied base folder empties the line.
  await showCollagePage({ clearForm: false });
  assert.ok(await until(program, `document.getElementById("collage-estimate").textContent.endsWith("30 张")`));
  assert.equal(await program.exec(`return document.getElementById("f-preset").value`), "5");
  await setFields(program, { baseDir: "" });
  assert.ok(await until(program, `document.getElementById("collage-estimate").textContent === ""`));
});
