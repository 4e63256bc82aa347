// The first burst of lines in a freshly started window, on the run-log page: the first time its view
// overflows, timed against a later burst's. Its bound is a time, so CTest runs this file alone
// (RUN_SERIAL).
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

// Sends `count` long lines through the test task on the run-log page, once the window is idle, and
// waits until the view shows the newest 2,000 of `total` lines. Gives the longest time between two
// frames meanwhile (`longest`), and the longest of those until the frame after the one that found
// the view overflowing had come (`overflow`): the view's first overflow is drawn there.
async function burst(count, total) {
  await framesGoing(10);
  await program.exec(`window.__burstDone = false;
    const view = document.querySelector(".log-body");
    const f = window.__frames = { last: performance.now(), longest: 0, overflow: 0, overflowing: 0, on: true };
    const tick = (t) => {
      if (!f.on) return;
      f.longest = Math.max(f.longest, t - f.last);
      if (f.overflowing < 2) {
        f.overflow = Math.max(f.overflow, t - f.last);
        if (view.scrollHeight > view.clientHeight) f.overflowing += 1;
      }
      f.last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    quarmel.listen("task_done", (e) => { if (e.payload.taskId === "burst") window.__burstDone = true; });
    return quarmel.invoke("automation_test_task", { taskId: "burst", count: ${count}, prefix: arguments[0] })`, LONG_PATH);
  assert.ok(await until(program, `window.__burstDone && document.querySelector(".log-count").textContent === "共 ${total} 条" &&
    document.querySelector(".log-body .log-line .log-msg").textContent === ${JSON.stringify(`${LONG_PATH}line ${count - 1999}`)}`, LIMIT));
  const gaps = await program.exec(`const f = window.__frames; f.on = false;
    return { longest: Math.round(Math.max(f.longest, performance.now() - f.last)), overflow: Math.round(f.overflow) }`);
  // The view holds the newest 2,000 lines and follows the newest.
  assert.deepEqual(await program.exec(`const v = document.querySelector(".log-body");
    return [v.querySelectorAll(".log-line").length, v.lastElementChild.querySelector(".log-msg").textContent,
      v.scrollHeight - v.clientHeight - v.scrollTop < 2]`), [2000, `${LONG_PATH}line ${count}`, true]);
  return gaps;
}

// How much longer the first burst's overflow gap (see burst) may be than that of the same burst
// into the emptied view, which then overflows anew but not for the first time in the page's process:
// the later gap itself, and never less than FIRST_OVERFLOW_EXTRA_MS. On this machine (WebKitGTK 2.50,
// software rendering under Xvfb), first against later gap with the start's warm-up: 143-239 against
// 129-248 ms (-72 to +79 ms) at loads of 2-4, 446-805 against 570-795 ms (-330 to +80 ms) beside 16
// busy threads (loads up to 20), 524-800 against 462-995 ms (-264 to +173 ms) beside 24 (loads of
// 20-27); without it, 657-937 against 174-258 ms (+483 to +737 ms), 1.2-2.4 s against 465-781 ms
// (+0.57 to +1.8 s) and 2.7-3.5 s against 0.73-1.1 s (+1.5 to +2.7 s). The longest gap of the whole
// burst tells less: a busy machine's pauses fall anywhere in it (with the warm-up, 1.2-4.8 s against
// 1.0-2.8 s later at loads of 25-38).
const FIRST_OVERFLOW_EXTRA_MS = 300;

test("run log: the start leaves nothing in the page once the window is idle", async () => {
  await framesGoing(10);
  assert.deepEqual(await program.exec(`return Array.from(document.body.children, (e) => e.id || e.tagName)`),
    ["app", "preview-layer", "SCRIPT", "SCRIPT", "SCRIPT"]);
});

test("run log: a fresh window draws the view's first overflow under a burst about as fast as a later one", async (t) => {
  await click(program, '.nav-item[data-page="run-log"]');
  assert.ok(await until(program, `currentPageId === "run-log" && document.querySelectorAll(".log-body .log-line").length === 3`));
  // The view shows the three start lines and does not scroll yet.
  assert.ok(await program.exec(`const v = document.querySelector(".log-body"); return v.scrollHeight <= v.clientHeight`));
  const count = 20000;
  const first = await burst(count, count + 3);
  await click(program, '[data-log-action="clear"]');
  assert.ok(await until(program, `document.querySelector(".log-body").childElementCount === 0`));
  const later = await burst(count, count);
  const figures = `frame gaps (overflow, longest): first burst ${first.overflow}, ${first.longest} ms; later ${later.overflow}, ${later.longest} ms`;
  t.diagnostic(figures);
  assert.ok(first.overflow - later.overflow < Math.max(later.overflow, FIRST_OVERFLOW_EXTRA_MS), figures);
});
