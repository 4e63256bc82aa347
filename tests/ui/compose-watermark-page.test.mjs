// The watermark page in the real window: its place and form, what it refuses on the page, the
// record it sends, the native reader's refusal, and a real run.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { openWindow, lastLine as lastLineOf, click, folderWith, type, until, sentArgs } from "./framework-window.mjs";

let home, program, close;
before(async () => ({ home, program, close } = await openWindow({ record: "sent" })));
after(() => close?.());

const lastLine = () => lastLineOf(program);

const folder = (name, files) => folderWith(home.dir, name, files);

test("the watermark page: its form, its refusal, its record and a real run", async () => {
  await click(program, `.nav-item[data-page="watermark"]`);
  assert.ok(await until(program, `currentPageId === "watermark" && document.querySelector("#run-btn")`));
  const shown = await program.exec(`return [
    document.querySelector('.nav-item[data-page="watermark"]').closest(".nav-group").querySelector(".nav-group-title").textContent,
    [...document.querySelectorAll("#f-position option")].map((o) => o.value + o.textContent).join(" "),
    document.querySelector("#open-out-btn").textContent, collectForm()]`);
  assert.deepEqual(shown, ["拼图与裂变", "7左上 8上中 9右上 4左中 5正中 6右中 1左下 2下中 3右下", "📂 打开输出目录",
    { fgDir: "", bgDir: "", saveDir: "", quality: "90", fgMode: "sequence", bgCountMode: "all", fixedCount: "10",
      position: "7", transparency: "0" }]);

  const fg = folder("fg", ["logo.png"]), bg = folder("bg", ["bg.png"]), save = join(home.dir, "out");
  await type(program, "#f-fgDir", fg);
  await type(program, "#f-bgDir", bg);
  await click(program, "#run-btn");
  assert.deepEqual(await lastLine(), ["图片加水印", "error", "前景 / 背景 / 保存目录不能为空"]);
  assert.deepEqual(await sentArgs(program, "task_watermark_fission"), []);

  // Emptied and zero numbers send their defaults; a negative one reaches the reader as typed.
  await type(program, "#f-saveDir", save);
  await type(program, "#f-transparency", "-5");
  await click(program, "#run-btn");
  assert.ok(await until(program, `logState.last.msg.startsWith("调用失败：")`));
  assert.deepEqual(await lastLine(), ["图片加水印", "error",
    "调用失败：invalid args `args` for command `task_watermark_fission`: invalid value: integer `-5`, expected u32"]);
  assert.equal(await program.exec(`return runningTasks.size`), 0);

  await type(program, "#f-transparency", "");
  await type(program, "#f-quality", "0");
  await type(program, "#f-fixedCount", "");
  await program.exec(`document.querySelector("#f-position").value = "3"; return 1`);
  await program.exec(`window.__done = null; quarmel.listen("task_done", (e) => { window.__done = e.payload; }); return 1`);
  await click(program, "#run-btn");
  assert.ok(await until(program, `window.__done && window.__done.taskId === "watermark"`));
  const sent = await sentArgs(program, "task_watermark_fission");
  assert.deepEqual(sent.at(-1), { taskId: "watermark", args: { fgDir: fg, bgDir: bg, saveDir: save, quality: 90,
    fgMode: "sequence", bgCountMode: "all", fixedCount: 10, position: "3", transparency: 0 } });
  assert.equal(await program.exec(`return window.__done.ok`), true);
  assert.deepEqual(readdirSync(save), ["1_logo_bg.jpg"]);
  const lines = await program.exec(`return logState.entries.filter((l) => l.source === "图片加水印").slice(-2).map((l) => [l.level, l.msg])`);
  assert.deepEqual(lines, [["info", "前景 1 张 × 每个前景使用 1 张背景 = 预计 1 张"], ["info", "全部完成，共制作 1 张"]]);
});
