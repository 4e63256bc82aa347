// The four batch-image pages in the real window: what each sends from its form, what it refuses
// on the page, and the real task's lines and files that follow.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { deflateSync } from "node:zlib";
import { Program, freshHome, waitFor } from "./webdriver.mjs";
import { LIMIT, folderWith, openPage, recordInvokes, runPage } from "./framework-window.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// ---------- pictures ----------

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, body) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(body.length);
  const tb = Buffer.concat([Buffer.from(type, "latin1"), body]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(tb));
  return Buffer.concat([len, tb, crc]);
}

// An 8-bit RGB PNG of one colour.
function png(width, height, rgb = [200, 100, 50]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

// Width and height from a PNG header or from a JPEG's frame header.
function sizeOf(file) {
  const b = readFileSync(file);
  if (b[0] === 0x89) return [b.readUInt32BE(16), b.readUInt32BE(20)];
  for (let i = 2; i + 9 < b.length; ) {
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return [b.readUInt16BE(i + 7), b.readUInt16BE(i + 5)];
    i += 2 + b.readUInt16BE(i + 2);
  }
  return null;
}

// ---------- the window ----------

let home, program, root;

async function element(css) {
  return (await program.call("POST", "/element", { using: "css selector", value: css }))[ELEMENT];
}

// Waits, as a user would, until the control takes clicks (the run button rests a moment after a run).
async function click(css) {
  await until(`!document.querySelector(${JSON.stringify(css)})?.disabled`);
  await program.call("POST", `/element/${await element(css)}/click`, {});
}

const until = (condition, timeoutMs = LIMIT) =>
  waitFor(() => program.exec(`return !!(${condition})`).catch(() => false), timeoutMs);


// Presses the run button; gives the calls the page made and the log lines that followed.
const run = (id, options) => runPage(program, id, null, options);
const folder = (name, files = {}) => folderWith(root, name, files);

before(async () => {
  root = mkdtempSync(join(tmpdir(), "quarmel-batch-pages-"));
  home = freshHome();
  program = await Program.start({ home });
  await waitFor(() => program.exec(`return typeof logState === "object" && logState.count >= 3`).catch(() => false), LIMIT);
  await recordInvokes(program);
});

after(async () => {
  await program?.close();
  home?.remove();
  rmSync(root, { recursive: true, force: true });
});

test("the four pages stand in order under 图片综合处理", async () => {
  const nav = await program.exec(`
    const block = [...document.querySelectorAll("#nav .nav-group")].find((g) => g.querySelector(".nav-group-title").textContent === "图片综合处理");
    return [...block.querySelectorAll(".nav-item")].map((i) => [i.dataset.page, i.querySelector(".icon").textContent, i.title]);`);
  assert.deepEqual(nav, [
    ["process-all", "🔄", "旋转镜像反相去重"],
    ["resize", "📐", "分辨率调整"],
    ["strip-exif", "🧹", "图片信息抹除"],
    ["repair", "🩹", "图片修复"],
  ]);
});

test("resize sends its record from the defaults and every picture gets its line", async () => {
  const src = folder("resize-src", { "a.png": png(1920, 1080), "b.png": png(64, 48) });
  const save = join(root, "resize-out");
  await openPage(program, "resize", { srcDir: src, saveDir: save, quality: "0" });
  const { calls, lines } = await run("resize");
  assert.deepEqual(calls, [["task_resize", { taskId: "resize", args: { srcDir: src, saveDir: save, width: 1920, height: 1080, quality: 90 } }]]);
  const own = lines.filter(([source]) => source === "分辨率调整").map(([, l, m]) => [l, m]);
  assert.deepEqual(own[0], ["info", "找到图片 2 张，4 线程并行处理"]);
  assert.deepEqual(own.at(-1), ["info", "处理完成：成功 2 张，失败 0 张"]);
  assert.deepEqual(own.slice(1, -1).sort(), [
    ["info", "尺寸一致，直接复制：" + join(save, "a_a.png")],
    ["ok", "已缩放：" + join(save, "b.jpg")],
  ]);
  assert.deepEqual(sizeOf(join(save, "b.jpg")), [1920, 1080]);
  assert.equal(await program.exec(`return document.getElementById("open-out-btn").textContent`), "📂 打开输出目录");
});

test("the pages refuse what would write nowhere or do nothing, with their own messages", async () => {
  const src = folder("refuse-src", { "a.png": png(4, 4) });
  const cases = [
    ["resize", { srcDir: src }, ["分辨率调整", "error", "素材目录 / 保存目录不能为空"]],
    ["resize", { saveDir: src }, ["分辨率调整", "error", "素材目录 / 保存目录不能为空"]],
    ["process-all", { saveDir: src }, ["综合处理", "error", "素材目录不能为空"]],
    ["process-all", { srcDir: src, saveDir: src }, ["综合处理", "error", "请至少勾选一项处理操作"]],
    ["process-all", { srcDir: src, invert: true }, ["综合处理", "error", "保存目录不能为空（或选择覆盖原图）"]],
    ["strip-exif", { srcDir: src, saveDir: "  " }, ["信息抹除", "error", "保存目录不能为空（或选择覆盖原图）"]],
    ["strip-exif", {}, ["信息抹除", "error", "素材目录不能为空"]],
    ["repair", {}, ["图片修复", "error", "素材目录不能为空"]],
  ];
  for (const [id, fields, line] of cases) {
    await openPage(program, id, fields);
    const { calls, lines } = await run(id, { waitForEnd: false });
    assert.deepEqual([calls, lines], [[], [line]], `${id} ${JSON.stringify(fields)}`);
    assert.equal(await program.exec(`return runningTasks.size`), 0);
  }
  assert.deepEqual(readdirSync(src), ["a.png"]);
});

test("process-all sends every key, with defaults for zero sizes and quality, 0 as opaque spots, and keeps each picture's format", async () => {
  const src = folder("all-src", { "wide.png": png(6, 2) });
  const save = join(root, "all-out");
  await openPage(program, "process-all", { srcDir: src, saveDir: save, rotateEnabled: true, rotateDegrees: "0", resizeW: "0", spotTransparency: "0", quality: "" });
  let { calls, lines } = await run("process-all");
  const args = {
    srcDir: src, saveDir: save, recursive: false, overwrite: false, quality: 90, rotateEnabled: true, rotateDegrees: 0,
    rotateAutoResize: true, resizeEnabled: false, resizeW: 1080, resizeH: 1920, grayscale: false, mirrorX: false,
    mirrorY: false, invert: false, emboss: false, spotEnabled: false, spotPath: "", spotTransparency: 0,
  };
  assert.deepEqual(calls, [["task_process_all", { taskId: "process-all", args }]]);
  assert.ok(lines.some((l) => l[2] === "已处理：" + join(save, "wide.png")), JSON.stringify(lines));

  await openPage(program, "process-all", { srcDir: src, outMode: "overwrite", rotateEnabled: true, rotateDegrees: "90", spotTransparency: "" });
  ({ calls, lines } = await run("process-all"));
  assert.equal(calls[0][1].args.overwrite, true);
  assert.equal(calls[0][1].args.spotTransparency, 50, "an empty field takes the default");
  assert.equal(calls[0][1].args.saveDir, "");
  assert.deepEqual(lines.filter(([s]) => s === "综合处理").map(([, l, m]) => [l, m]), [
    ["info", "找到图片 1 张，4 线程并行处理"],
    ["ok", "已处理：" + join(src, "wide.png")],
    ["info", "处理结束：成功 1 张，失败 0 张"],
  ]);
  assert.deepEqual(sizeOf(join(src, "wide.png")), [2, 6], "a quarter turn, still a PNG");

  await openPage(program, "process-all", { srcDir: src, saveDir: save, invert: true, resizeW: "-5" });
  ({ calls, lines } = await run("process-all"));
  assert.equal(calls[0][1].args.resizeW, -5);
  assert.equal(lines.length, 1);
  assert.equal(lines[0][0], "综合处理", "the framework's line names the page as its task does");
  assert.match(lines[0][2], /^调用失败：invalid args `args` for command `task_process_all`: /);
});

test("strip-exif sends its record and rewrites into the save folder", async () => {
  const src = folder("strip-src", { "a.png": png(5, 3), "sub/b.png": png(2, 2) });
  const save = join(root, "strip-out");
  await openPage(program, "strip-exif", { srcDir: src, saveDir: save, recursive: true, quality: "0" });
  const { calls, lines } = await run("strip-exif");
  assert.deepEqual(calls, [["task_strip", { taskId: "strip-exif", args: { srcDir: src, saveDir: save, recursive: true, overwrite: false, quality: 90 } }]]);
  assert.deepEqual(lines.filter(([s]) => s === "信息抹除").map(([, l, m]) => [l, m]).sort(), [
    ["info", "处理结束：成功 2 张，失败 0 张"],
    ["info", "找到图片 2 张，4 线程并行处理"],
    ["ok", "已抹除信息：" + join(save, "a.jpg")],
    ["ok", "已抹除信息：" + join(save, "b.jpg")],
  ]);
  assert.deepEqual(sizeOf(join(save, "a.jpg")), [5, 3]);
});

test("repair looks into subfolders by default and its button opens the source folder", async () => {
  const src = folder("repair-src", { "a.png": png(3, 3), "broken.png": Buffer.from("not a picture"), "deep/c.png": png(2, 2) });
  await openPage(program, "repair", { srcDir: src });
  assert.equal(await program.exec(`return document.getElementById("open-out-btn").textContent`), "📂 打开素材目录");
  const { calls, lines } = await run("repair");
  assert.deepEqual(calls, [["task_repair", { taskId: "repair", args: { srcDir: src, recursive: true } }]]);
  assert.deepEqual(lines.filter(([s]) => s === "图片修复").map(([, l, m]) => [l, m]).sort(), [
    ["error", "无法解码（文件可能已损坏）：" + join(src, "broken.png")],
    ["info", "修复结束：成功 2 张，失败 1 张"],
    ["info", "找到图片 3 张，4 线程并行修复"],
    ["ok", "修复成功：" + join(src, "a.png")],
    ["ok", "修复成功：" + join(src, "deep", "c.png")],
  ]);
  assert.equal(readFileSync(join(src, "broken.png"), "latin1"), "not a picture");
});
