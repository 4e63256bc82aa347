// Helpers for the framework's tests in the real window: starting it until the page has run its
// start sequence, clicks, typing and key presses through WebDriver, and two pages for the action bar.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Program, freshHome, waitFor } from "./webdriver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The one limit on every wait for the page: generous, so a loaded machine only makes a test slower.
export const LIMIT = 60000;

// Starts the program in `home` with the test seams on and waits for the three start lines and the
// frame that draws them.
export async function startWindow(home) {
  const program = await Program.start({ home, env: { QUARMEL_TEST_SEAMS: "1" } });
  const started = await waitFor(
    () => program.exec(`return typeof logState === "object" && logState.count >= 3 && currentPageId !== null && !logDraw.frame`)
      .catch(() => false),
    2 * LIMIT, // the page's first load on a busy machine takes as long as the session's start
  );
  if (started) return program;
  // A window that did not start is closed, or its driver would keep the test runner waiting.
  const seen = await program.exec(`return [document.readyState, typeof logState === "object" && logState.count,
    typeof currentPageId !== "undefined" && currentPageId, typeof logDraw === "object" && logDraw.frame]`).catch((e) => e.message);
  await program.close();
  throw new Error(`the page did not finish its start sequence: ${JSON.stringify(seen)}`);
}

// A window for one test file: a fresh home and a scratch folder (`root`), the window started in the
// home with the chosen recorders on (`record`: "sent" for recordSentCommands, "invokes" for
// recordInvokes; `timers` for watchTimers). `close` ends the program and removes both folders.
export async function openWindow({ record, timers = false } = {}) {
  const home = freshHome();
  const root = mkdtempSync(join(tmpdir(), "quarmel-window-"));
  const program = await startWindow(home);
  if (record === "sent") await recordSentCommands(program);
  if (record === "invokes") await recordInvokes(program);
  if (timers) await watchTimers(program);
  const close = async () => {
    await program.close();
    home.remove();
    rmSync(root, { recursive: true, force: true });
  };
  return { home, root, program, close };
}

// The newest line of the run log as [source, level, message].
export function lastLine(program) {
  return program.exec(`return [logState.last.source, logState.last.level, logState.last.msg]`);
}

export async function reloadAndWait(program) {
  await program.exec(`window.__beforeReload = true; setTimeout(() => location.reload(), 0); return 1`);
  await waitFor(() => program.exec(`return !window.__beforeReload`).catch(() => false), LIMIT);
  return waitFor(() => program.exec(`return typeof logState === "object" && logState.count >= 3`).catch(() => false), LIMIT);
}

async function element(program, css) {
  const found = await program.call("POST", "/element", { using: "css selector", value: css });
  return found[ELEMENT];
}

// Brings the element into view first: the driver does not scroll the sidebar, which grows past
// the window's height as pages are added. Waits, as a user would, until a disabled control takes
// clicks again (the run button rests a moment after a run ends); `waitEnabled: false` clicks at once.
export async function click(program, css, { waitEnabled = true } = {}) {
  if (waitEnabled && !(await until(program, `!document.querySelector(${JSON.stringify(css)})?.disabled`))) {
    throw new Error(`${css} stayed disabled`);
  }
  // The action bar is drawn anew when a run starts or ends: an element replaced between finding
  // and clicking is found again.
  for (let tries = 0; ; ++tries) {
    try {
      await program.exec(`document.querySelector(arguments[0])?.scrollIntoView({ block: "nearest" }); return 1`, css);
      await program.call("POST", `/element/${await element(program, css)}/click`, {});
      return;
    } catch (e) {
      if (tries >= 3 || !/stale element/.test(e.message)) throw e;
    }
  }
}

// A pointer click at the middle of the element (or at a point [x, y] of the view), landing on
// whatever lies over it there (a veil).
export async function clickAt(program, target) {
  const [x, y] = Array.isArray(target) ? target : await program.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, target);
  await program.call("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
    actions: [{ type: "pointerMove", origin: "viewport", x, y }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }] });
  await program.call("DELETE", "/actions");
}

export async function type(program, css, text) {
  const id = await element(program, css);
  await program.call("POST", `/element/${id}/clear`, {});
  if (text !== "") await program.call("POST", `/element/${id}/value`, { text });
}

export const KEY = { control: "\uE009", alt: "\uE00A", shift: "\uE008", escape: "\uE00C", tab: "\uE004",
  enter: "\uE007", space: "\uE00D" };

// Presses one chord: every key down in order, then up in reverse.
export async function press(program, ...keys) {
  const actions = [...keys.map((value) => ({ type: "keyDown", value })),
    ...[...keys].reverse().map((value) => ({ type: "keyUp", value }))];
  await program.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await program.call("DELETE", "/actions");
}

// Runs `condition` (a script expression) in the page until it holds.
export function until(program, condition, timeoutMs = LIMIT) {
  return waitFor(() => program.exec(`return !!(${condition})`).catch(() => false), timeoutMs);
}

// Sets fields by name as a user would, all in one go: one set of fields, or a list of them set one
// after the other as fast typing would. Each field then sends "input", or with `changeEvents` the
// event a radio or a select sends ("change").
export function setFields(program, fields, { changeEvents = false } = {}) {
  return program.exec(`
    const [fields, changeEvents] = arguments;
    for (const [name, value] of [].concat(fields).flatMap((f) => Object.entries(f))) {
      for (const e of document.querySelectorAll('#page-host [name="' + name + '"]')) {
        if (e.type === "checkbox") e.checked = value;
        else if (e.type === "radio") e.checked = e.value === value;
        else e.value = value;
        const change = changeEvents && (e.type === "radio" || e.tagName === "SELECT");
        e.dispatchEvent(new Event(change ? "change" : "input", { bubbles: true }));
      }
    }
    return 1;`, fields, changeEvents);
}

// Shows a task page with its stored form cleared, then sets the given fields as a user would.
export async function openPage(program, id, fields = {}) {
  await program.exec(`localStorage.removeItem("form:" + arguments[0]); return 1`, id);
  await click(program, `#nav .nav-item[data-page="${id}"]`);
  if (!(await until(program, `currentPageId === ${JSON.stringify(id)} && document.querySelector("#run-btn")`))) {
    throw new Error(`the page ${id} did not show`);
  }
  await setFields(program, fields);
}

// Two task pages added after the start: one whose command is the seam's test task, one whose
// command answers at once and never ends (so the stop button can be pressed on it).
export const DEMO_PAGES = `
  if (!ALL_PAGES.some((p) => p.id === "demo")) {
    page({ id: "demo", title: "演示任务", icon: "🧪", group: 2, desc: "演示",
      render: () => '<div class="card"><div class="form-grid">' + F.dir("saveDir", "输出目录") + F.text("cmd", "命令", "automation_test_task") + "</div></div>",
      build: (d) => ({ cmd: d.cmd, args: {} }) });
    page({ id: "demo-hold", title: "挂起任务", icon: "⏳", group: 2,
      render: () => "", build: () => ({ cmd: "stop_task", args: {} }) });
    buildSidebar();
  }
  return ALL_PAGES.map((p) => p.id);`;

// Records every command the page sends from now on, exactly as sent to the native side, with the
// page's time it went.
export function recordSentCommands(program) {
  return program.exec(`
    window.__sent = [];
    const ch = window.webkit.messageHandlers.quarmel;
    const post = ch.postMessage;
    ch.postMessage = function (m) {
      const o = JSON.parse(m);
      if (o.op === "invoke") window.__sent.push({ cmd: o.cmd, args: o.args, at: Date.now() });
      return post.call(ch, m);
    };
    return 1;`);
}

// Notes every command the page's scripts hand to `invoke`, on its way to the real native side: in
// window.__calls as [cmd, args], and in window.__texts as the JSON text (which keeps the key order).
export function recordInvokes(program) {
  return program.exec(`
    const real = window.invoke;
    window.__calls = [];
    window.__texts = [];
    window.invoke = (cmd, args) => {
      window.__calls.push([cmd, args]);
      window.__texts.push(JSON.stringify(args));
      return real(cmd, args);
    };
    return 1;`);
}

// The arguments of every recorded call of `cmd`, in order.
export function sentArgs(program, cmd) {
  return program.exec(`return window.__sent.filter((s) => s.cmd === arguments[0]).map((s) => s.args)`, cmd);
}

// A valid 1 x 2 PNG (8-bit grey), for pages that need a picture in a folder.
export const PNG_1X2 = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000020800000000bceae9fb0000000c49444154789c63686068000002040101cd322de00000000049454e44ae426082",
  "hex",
);

// A folder `name` under `root` holding the given files: a list of names, each a PNG_1X2 picture,
// or names (paths below the folder) with their bytes.
export function folderWith(root, name, files = []) {
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  const entries = Array.isArray(files) ? files.map((f) => [f, PNG_1X2]) : Object.entries(files);
  for (const [file, bytes] of entries) {
    mkdirSync(dirname(join(dir, file)), { recursive: true });
    writeFileSync(join(dir, file), bytes);
  }
  return dir;
}
export const pictureFolder = folderWith;

// Presses the run button of the page shown (`id`) and waits for its task's end, or with
// `waitForEnd: false` for the first line it logs. Gives the calls and texts the test's recorders
// noted (window.__calls, window.__texts) and the lines that followed: those of `source` as
// [level, msg], or without a source all of them as [source, level, msg].
export async function runPage(program, id, source, { waitForEnd = true } = {}) {
  const before = await program.exec(`window.__calls = []; window.__texts = []; return logState.entries.length`);
  await click(program, "#run-btn");
  const done = waitForEnd
    ? await until(program, `!runningTasks.has(${JSON.stringify(id)}) && window.__calls.length > 0`)
    : await until(program, `logState.entries.length > ${before}`);
  if (!done) throw new Error(`the page ${id} did not ${waitForEnd ? "end its task" : "log"}`);
  return program.exec(`const [from, source] = arguments;
    return { calls: window.__calls, texts: window.__texts, lines: logState.entries.slice(from)
      .filter((e) => !source || e.source === source).map((e) => source ? [e.level, e.msg] : [e.source, e.level, e.msg]) }`,
  before, source ?? null);
}

// Counts the page's short timers from now on that have neither fired nor been cleared (a preview or an
// estimate typed into waits on one), in `window.__timers`.
export function watchTimers(program) {
  return program.exec(`
    if (!window.__timers) {
      const pending = window.__timers = new Set();
      const set = window.setTimeout, clear = window.clearTimeout;
      window.setTimeout = function (fn, ms, ...rest) {
        // Long timers are not the page's pauses (the driver's own script time limit is one).
        if (!(ms < 5000)) return set.call(window, fn, ms, ...rest);
        const id = set.call(window, (...a) => { pending.delete(id); return fn(...a); }, ms, ...rest);
        pending.add(id);
        return id;
      };
      window.clearTimeout = function (id) { pending.delete(id); return clear.call(window, id); };
    }
    return 1;`);
}

// Waits until the page has no timer left to fire (see watchTimers) and `condition` holds: with the
// busy cover of a preview as condition, no render is pending or in flight.
export function settled(program, condition = "true") {
  return until(program, `window.__timers.size === 0 && (${condition})`);
}

// How many dialogs the page has shown so far; with it, waits until the next one has been shown
// and answered (a later round trip through the bridge has come back).
export async function dialogCount(program) {
  return (await program.exec(`return quarmel.automation.dialogsShown()`)).length;
}
export async function dialogAnswered(program, before) {
  const shown = await waitFor(async () => (await dialogCount(program).catch(() => before)) > before, LIMIT);
  if (!shown) throw new Error("the page showed no dialog");
  await program.exec(`return quarmel.automation.dialogsShown().then(() => 1)`);
}
