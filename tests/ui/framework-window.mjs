// Helpers for the framework's tests in the real window: starting it until the page has run its
// start sequence, clicks, typing and key presses through WebDriver, and two pages for the action bar.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Program, waitFor } from "./webdriver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Starts the program in `home` with the test seams on and waits for the three start lines.
export async function startWindow(home) {
  const program = await Program.start({ home, env: { QUARMEL_TEST_SEAMS: "1" } });
  const started = await waitFor(
    () => program.exec(`return typeof logState === "object" && logState.count >= 3 && currentPageId !== null`).catch(() => false),
    10000,
  );
  if (!started) throw new Error("the page did not finish its start sequence");
  return program;
}

export async function reloadAndWait(program) {
  await program.exec(`window.__beforeReload = true; setTimeout(() => location.reload(), 0); return 1`);
  await waitFor(() => program.exec(`return !window.__beforeReload`).catch(() => false), 10000);
  return waitFor(() => program.exec(`return typeof logState === "object" && logState.count >= 3`).catch(() => false), 10000);
}

async function element(program, css) {
  const found = await program.call("POST", "/element", { using: "css selector", value: css });
  return found[ELEMENT];
}

// Brings the element into view first: the driver does not scroll the sidebar, which grows past
// the window's height as pages are added. Waits, as a user would, until a disabled control takes
// clicks again (the run button rests a moment after a run ends); `waitEnabled: false` clicks at once.
export async function click(program, css, { waitEnabled = true } = {}) {
  if (waitEnabled) await until(program, `!document.querySelector(${JSON.stringify(css)})?.disabled`);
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
export function until(program, condition, timeoutMs = 5000) {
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
  if (!(await until(program, `currentPageId === ${JSON.stringify(id)} && document.querySelector("#run-btn")`, 20000))) {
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

// Records every command the page sends from now on, exactly as sent to the native side.
export function recordSentCommands(program) {
  return program.exec(`
    window.__sent = [];
    const ch = window.webkit.messageHandlers.quarmel;
    const post = ch.postMessage;
    ch.postMessage = function (m) {
      const o = JSON.parse(m);
      if (o.op === "invoke") window.__sent.push({ cmd: o.cmd, args: o.args });
      return post.call(ch, m);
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

// A folder `name` under `root` holding the given files, each a PNG_1X2 picture.
export function pictureFolder(root, name, files = []) {
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  for (const file of files) writeFileSync(join(dir, file), PNG_1X2);
  return dir;
}
