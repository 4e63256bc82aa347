// The run log's reader in the real window: with 自动滚动 unticked, the line the reader scrolled to
// stays where it is on screen while tasks log lines, until the cap drops it; a redraw ends at the
// newest line unless the reader scrolls or unticks while it fills.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { click, openWindow, until } from "./framework-window.mjs";

let program, close;

before(async () => {
  ({ program, close } = await openWindow());
  await click(program, '.nav-item[data-page="run-log"]');
  // Helpers in the page: the row at the view's top as [message, its top less the view's top, whether
  // it is the view's first row], and a watch that notes every change of it from frame to frame.
  await program.exec(`
    window.__topRow = () => {
      const v = document.querySelector(".log-body");
      const edge = v.getBoundingClientRect().top;
      let [lo, hi] = [0, v.children.length];
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (v.children[mid].getBoundingClientRect().bottom > edge) hi = mid;
        else lo = mid + 1;
      }
      const row = v.children[lo];
      return row ? [row.querySelector(".log-msg").textContent, row.getBoundingClientRect().top - edge, row === v.firstElementChild] : null;
    };
    window.__watch = (on) => {
      const w = window.__watched = { on, seen: [] };
      const look = () => {
        if (!w.on) return;
        const top = window.__topRow(), last = w.seen[w.seen.length - 1];
        if (!last || !top || top[0] !== last[0] || Math.abs(top[1] - last[1]) >= 1) w.seen.push(top);
        requestAnimationFrame(look);
      };
      look();
    };
    return 1`);
});

after(() => close?.());

// Runs the seam's task: `count` lines "{prefix}line 1" to "{prefix}line {count}", and waits until
// the view has drawn them all (its rows are the kept lines).
async function logLines(count, prefix) {
  const total = await program.exec(`return logState.count`) + count;
  await program.exec(`return quarmel.invoke("automation_test_task", { taskId: "reader", count: ${count}, prefix: arguments[0] })`, prefix);
  assert.ok(await until(program, `logState.count === ${total} && !logDraw.frame &&
    document.querySelectorAll(".log-body .log-line").length === logState.entries.length`), `${count} lines drawn`);
}

// Scrolls the view, as a reader would, so that the row of `msg` stands 5 px above its top edge; gives
// the row at the top as then shown.
async function readAt(msg) {
  await program.exec(`const v = document.querySelector(".log-body");
    const row = Array.from(v.children).find((r) => r.querySelector(".log-msg").textContent === arguments[0]);
    v.scrollTop += row.getBoundingClientRect().top - v.getBoundingClientRect().top + 5;
    return 1`, msg);
  await program.exec(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))`);
  return program.exec(`return window.__topRow()`);
}

// Logs `count` lines while watching the row at the view's top; gives every row seen there in turn.
async function watchWhile(count, prefix) {
  await program.exec(`window.__watch(true); return 1`);
  await logLines(count, prefix);
  await program.exec(`return new Promise((r) => requestAnimationFrame(() => r(1)))`);
  return program.exec(`window.__watched.on = false; return window.__watched.seen`);
}

// Whether the view's rows are the kept lines, in order.
function viewHoldsKeptLines() {
  return program.exec(`const rows = document.querySelectorAll(".log-body .log-line");
    return rows.length === logState.entries.length &&
      logState.entries.every((e, i) => rows[i].querySelector(".log-msg").textContent === e.msg)`);
}

function assertStays(seen, place, what) {
  assert.ok(seen.length >= 1 && seen.every((s) => s && s[0] === place[0] && Math.abs(s[1] - place[1]) < 1),
    `${what}: ${JSON.stringify(place)} became ${JSON.stringify(seen.slice(0, 5))}`);
}

test("run log: an unticked view keeps the reader's line where it is while lines come, until the cap drops it", async () => {
  await logLines(300, "a ");
  await click(program, ".log-autoscroll");
  // Under the cap: the reader's row and the view stand still; the new rows come below.
  const place = await readAt("a line 150");
  assertStays(await watchWhile(300, "b "), place, "300 lines under the cap");
  assert.ok(await viewHoldsKeptLines());

  // At the cap: 300 rows leave the top, the reader's row stays put.
  await click(program, '[data-log-action="clear"]');
  await logLines(2000, "c ");
  const atCap = await readAt("c line 1000");
  const scrolled = await program.exec(`return document.querySelector(".log-body").scrollTop`);
  assertStays(await watchWhile(300, "d "), atCap, "300 lines at the cap");
  assert.ok(await program.exec(`return document.querySelector(".log-body").scrollTop`) < scrolled);
  assert.ok(await viewHoldsKeptLines());

  // 20,000 lines: the reader's row stays until the cap drops it; from then on the view shows its
  // oldest kept row at the top, and it is never emptied.
  const seen = await watchWhile(20000, "e ");
  const held = seen.findIndex((s) => s[0] !== atCap[0]);
  assertStays(seen.slice(0, held), atCap, "20,000 lines before the drop");
  assert.ok(seen.slice(held).every((s) => s && s[2]), JSON.stringify(seen.slice(held).filter((s) => !s || !s[2])));
  assert.deepEqual(await program.exec(`return [window.__topRow()[0], document.querySelector(".log-body").scrollTop]`),
    ["e line 18001", 0]);
  assert.ok(await viewHoldsKeptLines());

  // Ticked again, the view stays until the next line, then follows.
  const still = await program.exec(`return window.__topRow()`);
  await click(program, ".log-autoscroll");
  assertStays(await program.exec(`return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r([window.__topRow()]))))`),
    still, "ticked");
  await logLines(1, "f ");
  assert.ok(await program.exec(`const v = document.querySelector(".log-body");
    return v.lastElementChild.textContent.endsWith("f line 1") && v.scrollHeight - v.clientHeight - v.scrollTop < 2`));
});

test("run log: a redraw ends at the newest line unless the reader scrolls or unticks while it fills", async () => {
  await click(program, '[data-log-action="clear"]');
  await logLines(500, "g ");
  const cases = [
    // [what the reader does right after the page is shown, whether the view ends at its end]
    ["nothing", "", true],
    ["scrolls up", `document.querySelector(".log-body").scrollTop = 0;`, false],
    ["unticks, then lines come", `document.querySelector(".log-autoscroll").click();
      for (let i = 1; i <= 50; i++) appendLog({ ts: now(), source: "", level: "info", msg: "h line " + i });`, false],
  ];
  for (const [what, act, atEnd] of cases) {
    await click(program, '.nav-item[data-page="settings"]');
    // The page is shown and its first slice drawn in this script; the older rows follow frame by frame.
    const filling = await program.exec(`switchPage("run-log"); const filling = logDraw.from > logDraw.first; ${act} return filling`);
    assert.ok(filling, what);
    await program.exec(`return new Promise((r) => requestAnimationFrame(() => r(1)))`);
    const shown = await program.exec(`return window.__topRow()`);
    assert.ok(await until(program, "!logDraw.frame"));
    const end = await program.exec(`const v = document.querySelector(".log-body");
      return [v.scrollHeight - v.clientHeight - v.scrollTop < 2, window.__topRow()]`);
    assert.equal(end[0], atEnd, what);
    if (!atEnd) assertStays([end[1]], shown, what);
    assert.ok(await viewHoldsKeptLines(), what);
  }
});
