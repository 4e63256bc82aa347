// The run log under a burst of lines in the real window. The click's bound is a time, so CTest runs
// this file alone (RUN_SERIAL): beside other window tests the machine's load, not the window, sets it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { click, openWindow, until } from "./framework-window.mjs";

let program, close;

before(async () => {
  ({ program, close } = await openWindow());
});

after(() => close?.());

test("run log: the window keeps answering clicks under a burst of lines, and the view keeps the newest 2,000", async () => {
  await click(program, '.nav-item[data-page="run-log"]');
  await click(program, '[data-log-action="clear"]');
  // Eight times as many lines as a short collage run logs in under a second, sent by the seam's task at once.
  const burst = 20000;
  await program.exec(`window.__burstDone = false;
    quarmel.listen("task_done", (e) => { if (e.payload.taskId === "burst") window.__burstDone = true; });
    return quarmel.invoke("automation_test_task", { taskId: "burst", count: ${burst} })`);
  // A click given while the lines arrive is answered within the bound: on this machine it took
  // 0.21-0.95 s (once 1.4 s) at loads of 6-13, about 8,000 lines in, with the lines delivered in
  // batches; 4.5-5.5 s when the window sent one script per line.
  const started = Date.now();
  await click(program, ".log-autoscroll");
  const took = Date.now() - started;
  assert.ok(took < 2500, `the click was answered after ${took} ms`);
  assert.equal(await program.exec(`return document.querySelector(".log-autoscroll").checked`), false);
  await click(program, ".log-autoscroll");
  assert.ok(await until(program, `window.__burstDone && logState.count === ${burst}`));
  // The view shows the kept lines, the newest at the bottom and in sight.
  assert.ok(await until(program, `document.querySelectorAll(".log-body .log-line").length === 2000 &&
    document.querySelector(".log-body").lastElementChild.querySelector(".log-msg").textContent === "line ${burst}"`));
  assert.deepEqual(await program.exec(`const v = document.querySelector(".log-body");
    return [v.firstElementChild.querySelector(".log-msg").textContent, v.lastElementChild.querySelector(".log-msg").textContent,
      v.scrollHeight - v.clientHeight - v.scrollTop < 2, document.querySelector(".log-count").textContent]`),
  [`line ${burst - 1999}`, `line ${burst}`, true, `共 ${burst} 条`]);
});
