// The run log under a burst of lines in the real window. Its bounds are times, so CTest runs this
// file alone (RUN_SERIAL): beside other window tests the machine's load, not the window, sets them.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { click, openWindow, until } from "./framework-window.mjs";

let program, close;

before(async () => {
  ({ program, close } = await openWindow());
  // What the window does once, on the first lines that make the view scroll (2 s here), is not a
  // burst's cost: a view full of lines is shown first, until the window draws frames again.
  await click(program, '.nav-item[data-page="run-log"]');
  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "warm", count: 300 })`);
  assert.ok(await until(program, "logState.count === 303 && !logDraw.frame"));
  await program.exec(`window.__framesGoing = 0;
    const tick = () => { if (++window.__framesGoing < 10) requestAnimationFrame(tick); }; requestAnimationFrame(tick); return 1`);
  assert.ok(await until(program, "window.__framesGoing >= 10"));
});

after(() => close?.());

// A path long enough to wrap in the view, as a sorting's lines carry them.
const LONG_PATH = "移动：/home/用户/图片/2024 年夏天的旅行/相机导出/" + "很长的文件夹名字".repeat(12) + "/IMG_20240712_";

// Starts a task that logs `count` lines at once, "line 1" to "line {count}" after `prefix`, and
// records in the page the longest time between two frames from then on. The log is cleared first
// unless `clear` is false.
async function burst(count, prefix, { clear = true } = {}) {
  if (clear) await click(program, '[data-log-action="clear"]');
  await program.exec(`window.__burstDone = false; window.__burstTotal = logState.count + ${count};
    const f = window.__frames = { last: performance.now(), longest: 0, on: true };
    const tick = (t) => { if (!f.on) return; f.longest = Math.max(f.longest, t - f.last); f.last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    quarmel.listen("task_done", (e) => { if (e.payload.taskId === "burst") window.__burstDone = true; });
    return quarmel.invoke("automation_test_task", { taskId: "burst", count: ${count}, prefix: arguments[0] })`, prefix);
}

// Waits until the view shows the kept lines, then answers the longest time between two frames. A
// view that follows ends with the newest line at the bottom and in sight; one held still for a
// reader whose line the cap dropped ends with the oldest kept line at the top.
async function longestFrameGap(count, prefix, { follows = true } = {}) {
  assert.ok(await until(program, `window.__burstDone && logState.count === window.__burstTotal &&
    document.querySelectorAll(".log-body .log-line").length === 2000 && !logDraw.frame`, BURST_LIMIT));
  assert.deepEqual(await program.exec(`const v = document.querySelector(".log-body");
    return [v.firstElementChild.querySelector(".log-msg").textContent, v.lastElementChild.querySelector(".log-msg").textContent,
      ${follows} ? v.scrollHeight - v.clientHeight - v.scrollTop < 2 : v.scrollTop === 0,
      document.querySelector(".log-count").textContent === "共 " + window.__burstTotal + " 条"]`),
  [`${prefix}line ${count - 1999}`, `${prefix}line ${count}`, true, true]);
  return program.exec(`const f = window.__frames; f.on = false; return Math.max(f.longest, performance.now() - f.last)`);
}

// How long a burst may take to be shown: beside busy threads the window takes its time.
const BURST_LIMIT = 150000;

// The window draws a frame at least this often during a burst: on this machine the longest gap was
// 0.2-0.5 s at a load of 16 and 0.6-1.1 s at loads of 20-32 with the rows laid out a slice per
// frame (0.3-0.9 s following, 0.4-0.5 s with the view held for a reader, at loads of 31-37 beside
// 16 busy threads); 1.2-4 s at a load of 30 when every frame laid out all lines that had come
// since the last.
const FRAME_GAP_MS = 2000;

test("run log: the window keeps answering clicks and drawing frames under a burst of lines, and the view keeps the newest 2,000", async () => {
  // Eight times as many lines as a short collage run logs in under a second, sent by the seam's task at once.
  const count = 20000;
  await burst(count, "");
  // A click given while the lines arrive is answered within the bound: on this machine it took
  // 0.21-0.95 s (once 1.4 s) at loads of 6-13, about 8,000 lines in, with the lines delivered in
  // batches; 4.5-5.5 s when the window sent one script per line.
  const started = Date.now();
  await click(program, ".log-autoscroll");
  const took = Date.now() - started;
  assert.ok(took < 2500, `the click was answered after ${took} ms`);
  assert.equal(await program.exec(`return document.querySelector(".log-autoscroll").checked`), false);
  await click(program, ".log-autoscroll");
  const gap = await longestFrameGap(count, "");
  assert.ok(gap < FRAME_GAP_MS, `${Math.round(gap)} ms without a frame`);
});

test("run log: lines with paths that wrap keep the frames coming as well", async () => {
  const count = 20000;
  await burst(count, LONG_PATH);
  const gap = await longestFrameGap(count, LONG_PATH);
  assert.ok(gap < FRAME_GAP_MS, `${Math.round(gap)} ms without a frame`);
});

test("run log: an unticked view held for its reader keeps the frames coming as well", async () => {
  await burst(2000, "read ");
  await longestFrameGap(2000, "read ");
  await click(program, ".log-autoscroll");
  await program.exec(`const v = document.querySelector(".log-body"); v.scrollTop = v.scrollHeight / 2; return 1`);
  const count = 20000;
  await burst(count, "", { clear: false });
  const gap = await longestFrameGap(count, "", { follows: false });
  assert.ok(gap < FRAME_GAP_MS, `${Math.round(gap)} ms without a frame`);
});
