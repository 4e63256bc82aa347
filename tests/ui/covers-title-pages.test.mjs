// The cover-text and batch picture-and-text pages in the real window: what each refuses on the
// page, the record it sends (defaults, zero fields, both font groups), and the real run after.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { click, folderWith, openPage, runPage, openWindow, setFields, until, PNG_1X2 } from "./framework-window.mjs";

let program, root, close;

before(async () => ({ program, root, close } = await openWindow({ record: "invokes" })));

after(() => close?.());

const folder = (name, files = {}) => folderWith(root, name, files);

async function run(id, source, options) {
  const got = await runPage(program, id, source, options);
  // The records as sent, parsed here: objects handed back by the driver lose their key order.
  return { ...got, sent: got.texts.map((t) => JSON.parse(t).args) };
}

const firstFont = () => program.exec(`return document.getElementById("f-fontName")?.value ?? document.getElementById("f-titleFontName").value`);

test("the two pages stand in the cover group before cover match", async () => {
  const group = await program.exec(`
    const item = document.querySelector('#nav .nav-item[data-page="cover-text"]');
    return [...item.closest(".nav-group").querySelectorAll(".nav-item")].map((i) => [i.dataset.page, i.querySelector(".icon").textContent, i.title]);`);
  const ids = group.map(([id]) => id);
  assert.equal(ids.indexOf("batch-tuwen"), ids.indexOf("cover-text") + 1);
  assert.equal(ids.indexOf("cover-match"), ids.indexOf("batch-tuwen") + 1);
  assert.deepEqual(group.filter(([id]) => id === "cover-text" || id === "batch-tuwen"),
    [["cover-text", "🎞️", "通用封面制作（文字水印）"], ["batch-tuwen", "🖼️", "图文批量制作"]]);
});

test("cover-text refuses an empty background folder, sends its record and makes the cover", async () => {
  const bg = folder("ct-bg", { "bg.png": PNG_1X2 });
  const texts = folder("ct-texts", { "titles.txt": "第一集\n" });
  const save = join(root, "ct-save");
  await openPage(program, "cover-text", { videoDir: "", txtPath: join(texts, "titles.txt") });
  let { calls, lines } = await run("cover-text", "封面制作", { waitForEnd: false });
  assert.deepEqual([calls, lines], [[], [["error", "背景图片目录不能为空"]]]);

  // A zero quality takes its default; an outline width of 0 (no outline) and a band opacity of 0 stay 0.
  await setFields(program, { bgDir: bg, source: "txt", saveDir: save, borderWidth: "0", quality: "0", bandAlpha: "0", charsPerLine: "" });
  let sent;
  ({ calls, lines, sent } = await run("cover-text", "封面制作"));
  const args = {
    bgDir: bg, source: "txt", videoDir: "", txtPath: join(texts, "titles.txt"), saveMode: "dir", saveDir: save,
    fontName: await firstFont(), bold: true, fontColor: "#ffffff", borderColor: "#000000", borderWidth: 0,
    charsPerLine: 10, band: true, bandAlpha: 0, randomBg: false, quality: 90,
  };
  assert.deepEqual(calls, [["task_cover_text", { taskId: "cover-text", args }]]);
  assert.deepEqual(Object.keys(sent[0]), Object.keys(args));
  // A 1 x 2 picture: even the smallest size does not fit, and 12 is used.
  assert.match(lines[0][1], /^「第一集」使用字号 12，文字区域 \d+x12$/);
  assert.deepEqual(lines.slice(1), [["ok", "制作完成：" + join(save, "第一集.jpg")], ["info", "处理结束，共 1 张"]]);
  assert.deepEqual(readdirSync(save), ["第一集.jpg"]);
});

test("batch-tuwen refuses empty folders, sends both font records and makes the picture", async () => {
  const bg = folder("bt-bg", { "bg.png": PNG_1X2 });
  const save = join(root, "bt-save");
  await openPage(program, "batch-tuwen", { bgDir: bg });
  let { calls, lines } = await run("batch-tuwen", "图文批量", { waitForEnd: false });
  assert.deepEqual([calls, lines], [[], [["error", "背景目录 / 保存目录不能为空"]]]);
  const cards = await program.exec(`return [...document.querySelectorAll("#page-host .card-title")].map((t) => t.textContent)`);
  assert.deepEqual(cards, ["素材", "标题与文案来源", "水印设置", "标题字体", "文案字体", "排版与命名"]);

  // A fresh form with its folders.
  await setFields(program, { saveDir: save, titles: "甲" });
  let sent;
  ({ calls, sent } = await run("batch-tuwen", "图文批量"));
  const name = await firstFont();
  const fontDefaults = { name, size: 64, color: "#ff2222", bold: false, italic: false, borderColor: "#ffff00", borderWidth: 2 };
  const args = {
    bgDir: bg, pngDir: "", saveDir: save, titleMode: "manual", txtDir: "", titles: "甲", copyText: "",
    positions: "9,6,3", randomPosition: false, transparency: 0, titleFont: fontDefaults, copyFont: fontDefaults,
    titlePos: "top_center", titleX: 100, titleY: 60, copyX: 100, copyY: 260, nameMode: "title", quality: 90,
  };
  assert.deepEqual(calls, [["task_batch_tuwen", { taskId: "batch-tuwen", args }]]);
  assert.deepEqual(Object.keys(sent[0]), Object.keys(args));
  assert.deepEqual(Object.keys(sent[0].titleFont), Object.keys(fontDefaults));

  // Cleared or zero fields: positions "5", quality its default, a cleared coordinate its default
  // while a zero one stays 0; a cleared font size 64 while a zero one stays 0; the font groups are
  // read each from its own card.
  await setFields(program, { positions: "", quality: "0", titleX: "0", copyY: "", titleFontSize: "", copyFontSize: "0",
    copyFontBorderWidth: "0", copyFontItalic: true, titleFontBold: true, titleFontColor: "#00ff00", copyText: "一\n二" });
  ({ calls, lines } = await run("batch-tuwen", "图文批量"));
  assert.deepEqual(calls[0][1].args, {
    ...args, positions: "5", quality: 90, titleX: 0, copyY: 260, copyText: "一\n二",
    titleFont: { ...fontDefaults, bold: true, color: "#00ff00" },
    copyFont: { ...fontDefaults, size: 0, borderWidth: 0, italic: true },
  });
  assert.deepEqual(lines.at(-2), ["ok", "已生成：" + join(save, "甲（1）.jpg")]);
  assert.deepEqual(lines.at(-1), ["info", "批量生成完成，共 1 张"]);
  assert.ok(existsSync(join(save, "甲.jpg")));
});
