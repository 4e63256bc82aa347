// The window itself: title and sizes, pages served from memory, navigation kept on our pages.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Program, freshHome, programPath } from "./webdriver.mjs";

const sourceDir = process.env.QUARMEL_SOURCE_DIR;
let home, program;

before(async () => {
  home = freshHome();
  // A copy of the program alone in a folder: every page must come from inside it.
  const bin = join(home.dir, "bin");
  mkdirSync(bin);
  copyFileSync(programPath, join(bin, "quarmel"));
  program = await Program.start({ home, program: join(bin, "quarmel") });
});

after(async () => {
  await program?.close();
  home?.remove();
});

test("the window is titled with the product name and short version, 1280 x 860 inside, at least 1024 x 680", async () => {
  const windows = execFileSync("xwininfo", ["-root", "-tree"], { timeout: 60000 }).toString();
  assert.match(windows, /"Tavrellov7\.2": \("quarmel" "Quarmel"\)\s+1280x860\+/);
  const shrunk = await program.call("POST", "/window/rect", { width: 600, height: 400 });
  assert.deepEqual([shrunk.width, shrunk.height], [1024, 680]);
  const grown = await program.call("POST", "/window/rect", { width: 1280, height: 860 });
  assert.deepEqual([grown.width, grown.height], [1280, 860]);
});

test("the start page and every other page file are served from memory under the program's scheme", async () => {
  assert.equal(await program.url(), "quarmel://app/index.html");
  const page = await program.exec(`
    const index = await fetch("index.html");
    const missing = await fetch("js/no-such-file.js");
    return { secure: isSecureContext, status: index.status, type: index.headers.get("content-type"),
             body: await index.text(), missing: missing.status };`);
  assert.equal(page.secure, true);
  assert.equal(page.status, 200);
  assert.equal(page.type, "text/html; charset=utf-8");
  assert.equal(page.body, readFileSync(join(sourceDir, "ui", "index.html"), "utf8"));
  assert.equal(page.missing, 404);
});

test("navigation away from the program's pages and new windows are refused", async () => {
  const opened = await program.exec(`return window.open("https://example.com/") === null`);
  assert.equal(opened, true);
  // The native side takes the page's messages in order: once a bridge call made after the navigation
  // is answered, the navigation has been decided.
  await program.exec(`window.__stayed = true;
    location.href = "https://example.com/elsewhere.html";
    await quarmel.invoke("get_settings");
    return 1`);
  assert.equal(await program.exec(`return window.__stayed === true`), true);
  // A refused navigation of the driver waits out the page-load time limit.
  await program.call("POST", "/timeouts", { pageLoad: 300 });
  await program.call("POST", "/url", { url: "https://example.com/" }).catch(() => {});
  assert.equal(await program.url(), "quarmel://app/index.html");
  assert.equal(await program.exec(`return typeof quarmel.invoke`), "function");
  assert.deepEqual(await program.call("GET", "/window/handles"), [await program.call("GET", "/window")]);
});
