// The media-sorting pages in the real window: what each page refuses, and what its run and the
// undo button really do to a folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { openWindow, click, type, until, PNG_1X2, lastLine as lastLineOf } from "./framework-window.mjs";

let home, program, close;
before(async () => ({ home, program, close } = await openWindow()));
after(() => close?.());

const lastLine = () => lastLineOf(program);

async function openPage(id) {
  await click(program, `.nav-item[data-page="${id}"]`);
  assert.ok(await until(program, `currentPageId === "${id}" && document.querySelector("#run-btn")`));
}

async function runAndWait(id) {
  await program.exec(`window.__done = null; quarmel.listen("task_done", (e) => { window.__done = e.payload; }); return 1`);
  await click(program, "#run-btn");
  assert.ok(await until(program, `window.__done && window.__done.taskId === "${id}"`));
  return program.exec(`return window.__done.ok`);
}

test("classify-media refuses a missing source or destination, sorts, and the undo button restores", async () => {
  const src = join(home.dir, "media"), dst = join(home.dir, "sorted");
  mkdirSync(src, { recursive: true });
  writeFileSync(join(src, "a.png"), PNG_1X2);
  await openPage("classify-media");
  await click(program, "#run-btn");
  assert.deepEqual(await lastLine(), ["素材分类", "error", "素材目录不能为空"]);
  await type(program, "#f-srcDir", src);
  await click(program, "#run-btn");
  assert.deepEqual(await lastLine(), ["素材分类", "error", "保存目录不能为空（或勾选在素材原目录创建文件夹分类）"]);

  await type(program, "#f-saveDir", dst + "//");
  assert.equal(await runAndWait("classify-media"), true);
  assert.ok(existsSync(join(dst, "1x2", "a.png")));
  assert.ok(!existsSync(join(src, "a.png")));

  // The undo reads the form as it is now: trailing separators are dropped from the base.
  await click(program, "#undo-classify-btn");
  const history = join(dst, "quarmel_classify_history.json");
  assert.ok(await until(program, `logState.entries.some((l) => l.msg === "开始撤销：" + ${JSON.stringify(history)})`));
  assert.ok(await until(program, `logState.last.msg === "记录已全部恢复，历史记录文件已清除"`));
  assert.ok(existsSync(join(src, "a.png")));
  assert.ok(!existsSync(history));
});

test("the undo button asks for a folder first", async () => {
  await openPage("classify-media");
  await type(program, "#f-srcDir", "");
  await type(program, "#f-saveDir", "  ");
  await click(program, "#undo-classify-btn");
  assert.deepEqual(await lastLine(), ["撤销分类", "error", "请先填写素材目录或保存目录（分类记录保存在该目录下）"]);
});

test("classify-orient and classify-date send their records", async () => {
  const src = join(home.dir, "shots"), dst = join(home.dir, "byshape"), days = join(home.dir, "bydate");
  mkdirSync(src, { recursive: true });
  writeFileSync(join(src, "p.png"), PNG_1X2);

  await openPage("classify-orient");
  await type(program, "#f-srcDir", src);
  await click(program, "#run-btn");
  assert.deepEqual(await lastLine(), ["横竖屏分类", "error", "素材目录 / 保存目录不能为空"]);
  await type(program, "#f-saveDir", dst);
  assert.equal(await runAndWait("classify-orient"), true);
  assert.ok(existsSync(join(dst, "竖屏", "1_p.png")));
  assert.ok(existsSync(join(src, "p.png")), "without deleteOriginal the picture is copied");

  await openPage("classify-date");
  await type(program, "#f-srcDir", src);
  await type(program, "#f-saveDir", days);
  assert.equal(await runAndWait("classify-date"), true);
  assert.ok(!existsSync(join(src, "p.png")));
  assert.equal(await program.exec(`return logState.last.msg`), "分类完成");
});
