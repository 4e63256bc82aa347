// The first burst of lines in a freshly started window, on the run-log page: the first time its view
// overflows. Its bound is a time, so CTest runs this file alone (RUN_SERIAL).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { LIMIT, click, until } from "./framework-window.mjs";
import { Program, freshHome } from "./webdriver.mjs";

let program, home;

// Started without waiting on the run log's own drawing state, so that the same test can time any
// build of the page's scripts.
before(async () => {
  home = freshHome();
  program = await Program.start({ home, env: { QUARMEL_TEST_SEAMS: "1" } });
  assert.ok(await until(program, `typeof logState === "object" && logState.count >= 3 && currentPageId !== null`));
});

after(async () => {
  await program?.close();
  home?.remove();
});

// A path long enough to wrap in the view, as a sorting's lines carry them.
const LONG_PATH = "移动：/home/用户/图片/2024 年夏天的旅行/相机导出/" + "很长的文件夹名字".repeat(12) + "/IMG_20240712_";

// Waits until the window has drawn `n` frames in a row, as it does once idle.
async function framesGoing(n) {
  await program.exec(`window.__framesGoing = 0;
    const tick = () => { if (++window.__framesGoing < ${n}) requestAnimationFrame(tick); }; requestAnimationFrame(tick); return 1`);
  assert.ok(await until(program, `window.__framesGoing >= ${n}`));
}

// The longest time between two frames of the burst below. On this machine (WebKitGTK 2.50, software
// rendering under Xvfb) it was 1.5-3.1 s at loads below 1 and 1.6-2.9 s at loads of 25-56 when every
// frame laid out all lines since the last; 0.65-0.9 s at loads below 1 and 1.0-1.8 s at loads of
// 30-54 with the rows laid out a slice per frame, half a second of which the compositor spent once on
// the first scrolling box; 0.29-0.62 s at loads of 18-40 and 0.5-0.9 s at loads of 46-58 with that
// done ahead, while the window is idle after start.
const FIRST_FRAME_GAP_MS = 1000;

test("run log: the start leaves nothing in the page once the window is idle", async () => {
  await framesGoing(10);
  assert.deepEqual(await program.exec(`return Array.from(document.body.children, (e) => e.id || e.tagName)`),
    ["app", "preview-layer", "SCRIPT", "SCRIPT", "SCRIPT"]);
});

test("run log: the first burst after the start keeps the frames coming, the first overflow of the view included", async () => {
  await click(program, '.nav-item[data-page="run-log"]');
  assert.ok(await until(program, `currentPageId === "run-log" && document.querySelectorAll(".log-body .log-line").length === 3`));
  // The view shows the three start lines and does not scroll yet.
  assert.ok(await program.exec(`const v = document.querySelector(".log-body"); return v.scrollHeight <= v.clientHeight`));
  await framesGoing(10);
  const count = 20000;
  const total = count + 3;
  await program.exec(`window.__burstDone = false;
    const f = window.__frames = { last: performance.now(), longest: 0, on: true };
    const tick = (t) => { if (!f.on) return; f.longest = Math.max(f.longest, t - f.last); f.last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    quarmel.listen("task_done", (e) => { if (e.payload.taskId === "burst") window.__burstDone = true; });
    return quarmel.invoke("automation_test_task", { taskId: "burst", count: ${count}, prefix: arguments[0] })`, LONG_PATH);
  assert.ok(await until(program, `window.__burstDone && document.querySelector(".log-count").textContent === "共 ${total} 条" &&
    document.querySelector(".log-body .log-line .log-msg").textContent === ${JSON.stringify(`${LONG_PATH}line ${count - 1999}`)}`, LIMIT));
  const gap = await program.exec(`const f = window.__frames; f.on = false; return Math.max(f.longest, performance.now() - f.last)`);
  // The view holds the newest 2,000 lines and follows the newest.
  assert.deepEqual(await program.exec(`const v = document.querySelector(".log-body");
    return [v.querySelectorAll(".log-line").length, v.lastElementChild.querySelector(".log-msg").textContent,
      v.scrollHeight - v.clientHeight - v.scrollTop < 2]`), [2000, `${LONG_PATH}line ${count}`, true]);
  assert.ok(gap < FIRST_FRAME_GAP_MS, `${Math.round(gap)} ms without a frame`);
});
