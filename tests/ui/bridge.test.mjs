// The page bridge in the real window: commands answer as the headless driver does, events keep
// their order, the secret guards the channel, dialogs are scripted in automation mode.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, before, test } from "node:test";
import { Program, driverPath, freshHome, waitFor } from "./webdriver.mjs";

let home, program;

before(async () => {
  home = freshHome();
  program = await Program.start({ home, env: { QUARMEL_TEST_SEAMS: "1" } });
});

after(async () => {
  await program?.close();
  home?.remove();
});

// The same calls through the headless driver, in a home of its own.
function driverAnswers(calls) {
  const driverHome = freshHome();
  try {
    const input = calls.map(([cmd, args], i) => JSON.stringify({ id: i + 1, cmd, args })).join("\n") + "\n";
    const run = spawnSync(driverPath, [], { input, env: { PATH: process.env.PATH, ...driverHome.env }, timeout: 10000 });
    assert.equal(run.status, 0, String(run.error ?? run.stderr));
    const lines = run.stdout.toString().trim().split("\n").map((l) => JSON.parse(l)).filter((l) => "id" in l);
    return lines.sort((a, b) => a.id - b.id).map((l) => (l.ok ? { ok: true, value: l.value } : { ok: false, error: l.error }));
  } finally {
    driverHome.remove();
  }
}

test("the bridge has exactly its four operations and cannot be replaced", async () => {
  const shape = await program.exec(`
    window.quarmel = null;
    return [typeof quarmel.invoke, typeof quarmel.listen, typeof quarmel.dialog.open, typeof quarmel.dialog.save,
            Object.keys(quarmel).join(), Object.isFrozen(quarmel)];`);
  assert.deepEqual(shape, ["function", "function", "function", "function", "invoke,listen,dialog,automation", true]);
});

test("commands answer exactly as through the headless driver; failures reject with the error text itself", async () => {
  const defaults = await program.exec(`return quarmel.invoke("get_settings")`);
  const tricky = { ...defaults, fontName: "宋体 \u2028\"</script>'\\", maxLogLines: 50 };
  const calls = [
    ["save_settings", { settings: tricky }],
    ["get_settings", {}],
    ["count_files", {}],
    ["count_files", { dir: 5, exts: [], recursive: true }],
    ["stop_task", { taskId: "none" }],
    ["no_such_command", {}],
  ];
  const answers = await program.exec(`
    const out = [];
    for (const [cmd, args] of arguments[0]) {
      await quarmel.invoke(cmd, args).then((value) => out.push({ ok: true, value }),
                                           (error) => out.push({ ok: false, error, type: typeof error }));
    }
    return out;`, calls);
  assert.deepEqual(answers[1], { ok: true, value: tricky });
  assert.deepEqual(answers[5], { ok: false, error: "Command no_such_command not found", type: "string" });
  assert.deepEqual(answers.map(({ type, ...a }) => a), driverAnswers(calls));
});

test("a call nested too deep is rejected with the reader's error, and the window keeps answering", async () => {
  const out = await program.exec(`
    let deep = [];
    for (let i = 0; i < 300; ++i) deep = [deep];
    const refused = await quarmel.invoke("get_settings", deep).then(() => "answered", (error) => error);
    const next = await quarmel.invoke("stop_task", { taskId: "none" });
    return [refused, next];`);
  assert.deepEqual(out, ["JSON nested deeper than 256 levels", null]);
});

test("events from a background task arrive in order, after which unlistening stops them", async () => {
  const events = await program.exec(`
    const events = [];
    const unlisten = await quarmel.listen("log", (e) => events.push([e.event, e.payload.msg, Object.keys(e.payload).join()]));
    let unlistenDone;
    await new Promise(async (resolve) => {
      unlistenDone = await quarmel.listen("task_done", (e) => { events.push([e.event, e.payload]); resolve(); });
      await quarmel.invoke("automation_test_task", { taskId: "ordered", count: 300 });
    });
    unlisten();
    unlistenDone();
    await new Promise(async (resolve) => {
      await quarmel.listen("task_done", (e) => { if (e.payload.taskId === "quiet") resolve(); });
      await quarmel.invoke("automation_test_task", { taskId: "quiet", count: 5 });
    });
    return events;`);
  const expected = Array.from({ length: 300 }, (_, i) => ["log", `line ${i + 1}`, "level,msg,source,ts"]);
  expected.push(["task_done", { ok: true, taskId: "ordered" }]);
  assert.deepEqual(events, expected);
});

test("a message without this start's secret is ignored", async () => {
  const before = await program.exec(`return quarmel.invoke("get_settings")`);
  const after = await program.exec(`
    const forged = { key: "guess", id: 1, op: "invoke", cmd: "save_settings",
                     args: { settings: Object.assign({}, arguments[0], { theme: "dark" }) } };
    window.webkit.messageHandlers.quarmel.postMessage(JSON.stringify(forged));
    return quarmel.invoke("get_settings");`, before);
  assert.deepEqual(after, before);
});

test("dialogs take the scripted answers in order, and cancel when none is left", async () => {
  const result = await program.exec(`
    await quarmel.automation.answerDialog("/tmp/a.png");
    await quarmel.automation.answerDialog(["/tmp/b.png", "/tmp/c.png"]);
    const one = await quarmel.dialog.open({ title: "选择文件", filters: [{ name: "文件", extensions: ["png"] }] });
    const many = await quarmel.dialog.open({ multiple: true });
    const none = await quarmel.dialog.save({ title: "保存", defaultPath: "/tmp/out.txt" });
    return [one, many, none, await quarmel.automation.dialogsShown()];`);
  assert.deepEqual(result, [
    "/tmp/a.png",
    ["/tmp/b.png", "/tmp/c.png"],
    null,
    [
      { kind: "open", options: { title: "选择文件", filters: [{ name: "文件", extensions: ["png"] }] } },
      { kind: "open", options: { multiple: true } },
      { kind: "save", options: { title: "保存", defaultPath: "/tmp/out.txt" } },
    ],
  ]);
});

test("after a reload the page gets a fresh bridge whose calls are answered", async () => {
  await program.exec(`window.__old = true; setTimeout(() => location.reload(), 0); return 1`);
  const fresh = await waitFor(() => program.exec(`return !window.__old && typeof quarmel === "object"`).catch(() => false));
  assert.equal(fresh, true);
  assert.equal(typeof (await program.exec(`return quarmel.invoke("get_settings")`)).theme, "string");
});
