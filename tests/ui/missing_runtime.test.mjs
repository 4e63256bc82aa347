// Start-up without the web-view runtime (simulated): the error box, the download page, exit 1.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { freshHome, programPath, waitFor } from "./webdriver.mjs";

const title = "Tavrello - 缺少 WebView2 运行时";
const home = freshHome();
after(() => home.remove());

// A stand-in opener on PATH that records what it was asked to open.
const bin = join(home.dir, "bin");
mkdirSync(bin);
const opened = join(home.dir, "opened.txt");
writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" > "${opened}"\n`);
chmodSync(join(bin, "xdg-open"), 0o755);

function startProgram(display) {
  const env = { PATH: `${bin}:${process.env.PATH}`, ...home.env, QUARMEL_SIMULATE_MISSING_RUNTIME: "1" };
  if (display) Object.assign(env, { DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY ?? "" });
  const child = spawn(programPath, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve({ code, stderr })));
  return { child, exited, stderr: () => stderr };
}

test("without a display the message goes to the error output, the download page opens, and the exit code is 1", async () => {
  const { child, exited } = startProgram(false);
  const timer = setTimeout(() => child.kill("SIGKILL"), 60000);
  const { code, stderr } = await exited;
  clearTimeout(timer);
  assert.equal(code, 1);
  assert.ok(stderr.startsWith(`${title}\n\n未检测到 Microsoft Edge WebView2 运行时。\n\n`), stderr);
  assert.ok(stderr.includes("说明：Windows 10 / 11 一般已自带；精简版或较旧的系统可能缺失。"), stderr);
  // The opener runs on its own: on a busy machine it may write after the program has ended.
  assert.ok(await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8"), 60000));
  assert.equal(readFileSync(opened, "utf8"), "https://developer.microsoft.com/microsoft-edge/webview2/\n");
});

test("with a display the message is an error box, and the program waits for it", async () => {
  const { child, exited, stderr } = startProgram(true);
  try {
    // A look at the windows that a busy machine does not answer in time is asked again.
    const boxShown = () => {
      try {
        return execFileSync("xwininfo", ["-root", "-tree"], { timeout: 5000 }).toString().includes(`"${title}"`);
      } catch {
        return false;
      }
    };
    const shown = await waitFor(() => child.exitCode !== null || boxShown(), 120000);
    assert.equal(child.exitCode, null, `the program ended (${child.exitCode}) instead of waiting: ${stderr()}`);
    assert.ok(shown, "the box did not appear");
  } finally {
    child.kill("SIGKILL");
    await exited;
  }
});
