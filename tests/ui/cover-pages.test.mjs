// The cover-match and fission pages in the real window: what each refuses on the page, the
// record it sends, and the real task's lines and files that follow.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { click, folderWith, openPage, runPage, openWindow, setFields, until, PNG_1X2 } from "./framework-window.mjs";

let program, root, close;

before(async () => ({ program, root, close } = await openWindow({ record: "invokes" })));

after(() => close?.());

const folder = (name, files = {}) => folderWith(root, name, files);
const run = (id, source, options) => runPage(program, id, source, options);

test("cover-match refuses empty folders, then places a cover beside the video", async () => {
  const covers = folder("covers", { "c.png": PNG_1X2 });
  const videos = folder("videos", { "v.mp4": "not really a video" });
  await openPage(program, "cover-match", { coverDir: covers });
  let { calls, lines } = await run("cover-match", "封面匹配", { waitForEnd: false });
  assert.deepEqual([calls, lines], [[], [["error", "封面目录 / 视频目录不能为空"]]]);

  await setFields(program, { videoDir: videos });
  ({ calls, lines } = await run("cover-match", "封面匹配"));
  assert.deepEqual(calls, [["task_cover_match", { taskId: "cover-match", args: { coverDir: covers, videoDir: videos, recursive: false, deleteUsed: true } }]]);
  assert.deepEqual(lines, [["info", "封面 1 张，视频 1 个"], ["info", "1/1 已匹配封面：" + join(videos, "v.mp4")], ["info", "匹配完成，共 1 个"]]);
  assert.deepEqual(readdirSync(videos).sort(), ["v.mp4", "v.png"]);
  assert.deepEqual(readdirSync(covers), []);
  const nav = await program.exec(`return [...document.querySelectorAll('#nav .nav-item[data-page="cover-match"]')].map((i) => [i.closest(".nav-group").querySelector(".nav-group-title").textContent, i.querySelector(".icon").textContent, i.title])`);
  assert.deepEqual(nav, [["封面制作", "🔗", "视频封面匹配"]]);
});

test("fission refuses missing folders, sends defaults for zero fields and keeps its title list", async () => {
  const bases = folder("bases", { "b.png": PNG_1X2 });
  const stickers = folder("stickers", { "s.png": PNG_1X2 });
  const save = join(root, "groups");
  await openPage(program, "fission", { baseDir: bases, pngDir: stickers });
  let { calls, lines } = await run("fission", "图文裂变", { waitForEnd: false });
  assert.deepEqual([calls, lines], [[], [["error", "底图 / 贴图 / 保存目录不能为空"]]]);

  await setFields(program, { saveDir: save, titles: "甲\n\n乙", qtyMode: "fixed", fixedQty: "0", quality: "" });
  ({ calls, lines } = await run("fission", "图文裂变"));
  assert.deepEqual(calls, [["task_fission", { taskId: "fission", args: {
    baseDir: bases, pngDir: stickers, saveDir: save, quality: 90, titles: "甲\n\n乙", qtyMode: "fixed", fixedQty: 10,
    baseHandling: "none", moveDir: "" } }]]);
  assert.deepEqual(lines.slice(0, 4), [["info", "读取到标题库数量：2"], ["info", "需要裂变数量：10"], ["info", "开始裂变第1组图文"], ["info", "第1组制作完成：甲"]]);
  assert.deepEqual(lines.at(-1), ["info", "制作任务完成，请检查是否制作成功"]);
  assert.equal(readdirSync(save).length, 10);
  assert.ok(existsSync(join(save, "乙", "s.jpg")));

  // The stored form comes back when the page is shown again, the title list with it.
  await click(program, `#nav .nav-item[data-page="cover-match"]`);
  await click(program, `#nav .nav-item[data-page="fission"]`);
  assert.ok(await until(program, `currentPageId === "fission" && document.getElementById("f-titles")`));
  assert.equal(await program.exec(`return document.getElementById("f-titles").value`), "甲\n\n乙");
});
