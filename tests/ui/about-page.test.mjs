// The version page in the real window against a loopback update server: the change log shown as
// text, the video component installed from its archive, and an update that fails, then downloads,
// starts the new program and closes this one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, linkSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { Program, freshHome, programPath, waitFor } from "./webdriver.mjs";
import { LIMIT, click, until } from "./framework-window.mjs";

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const witness = readFileSync(process.env.QUARMEL_UPDATE_WITNESS);

// Answers each path from `routes` (a function of the request count, giving [status, body]).
function startServer(routes) {
  const hits = {};
  const server = createServer((req, res) => {
    hits[req.url] = (hits[req.url] || 0) + 1;
    const route = routes[req.url];
    const [status, body] = route ? route(hits[req.url]) : [404, "missing"];
    res.writeHead(status, { "Content-Length": Buffer.byteLength(body) });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// A component archive with stand-in programs, made with Debian's 7-Zip.
function componentArchive(dir) {
  const src = join(dir, "component", "ffmpeg-7");
  mkdirSync(src, { recursive: true });
  writeFileSync(join(src, "ffmpeg.exe"), "m");
  writeFileSync(join(src, "ffprobe.exe"), "p");
  const archive = join(dir, "ffmpeg.7z");
  execFileSync("7zz", ["a", "-bso0", "-bsp0", archive, "."], { cwd: join(dir, "component") });
  return readFileSync(archive);
}

// A search path with only what the test's WebDriver needs: no ffmpeg to be found.
function pathWithoutMediaTool(dir) {
  const bin = join(dir, "nobin");
  mkdirSync(bin);
  for (const tool of ["setpriv", "WebKitWebDriver"]) {
    symlinkSync(execFileSync("sh", ["-c", `command -v ${tool}`]).toString().trim(), join(bin, tool));
  }
  return bin;
}

let home, program, server, app;
const served = { changelog: "", update: witness };

before(async () => {
  home = freshHome();
  app = join(home.dir, "app");
  mkdirSync(app);
  linkSync(programPath, join(app, "quarmel"));
  const archive = componentArchive(home.dir);
  server = await startServer({
    "/changelog.json": () => [200, served.changelog],
    "/dl/quarmel-next": () => [200, served.update],
    "/ffmpeg.7z": (n) => (n === 1 ? [404, "gone"] : [200, archive]),
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  served.changelog = JSON.stringify({
    source: "test",
    latest_version: " 7.3.0 ",
    download_url: `${base}/dl/quarmel-next`,
    download_sha256: sha256(witness),
    entries: [
      { ver: "7.3.0", items: ['<img src=x onerror="window.__injected=1">更快的批处理', "修复封面"] },
      { ver: "7.2.0", items: ["<b>首个版本</b>"] },
    ],
  });
  program = await Program.start({
    home, program: join(app, "quarmel"),
    env: {
      QUARMEL_TEST_SEAMS: "1",
      PATH: pathWithoutMediaTool(home.dir),
      QUARMEL_CHANGELOG_URL: `${base}/changelog.json`,
      QUARMEL_FFMPEG_ARCHIVE_URL: `${base}/ffmpeg.7z`,
      QUARMEL_FFMPEG_ARCHIVE_SHA256: sha256(archive),
    },
  });
  assert.ok(await waitFor(() => program.exec(`return typeof logState === "object" && currentPageId !== null`).catch(() => false), LIMIT));
});

after(async () => {
  await program?.close();
  server?.close();
  home?.remove();
});

const text = (css) => program.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, css);

test("the version page: change log as text, the component installed, an update refused then run", async () => {
  await click(program, '.nav-item[data-page="about"]');
  assert.ok(await until(program, `document.querySelector("#update-status")?.textContent === "有新版本可以更新"`));
  assert.equal(await text("#about-current"), "7.2");
  assert.equal(await text("#about-latest"), "7.3.0");
  assert.deepEqual(await program.exec(`return [...document.querySelectorAll("#changelog-list .about-entry")]
    .map((e) => [e.querySelector(".about-ver").textContent, [...e.querySelectorAll("li")].map((li) => li.textContent)])`),
  [["7.3.0", ['<img src=x onerror="window.__injected=1">更快的批处理', "修复封面"]], ["7.2.0", ["<b>首个版本</b>"]]]);
  assert.deepEqual(await program.exec(`return [...document.querySelectorAll("#about-offer-items li")].map((li) => li.textContent)`),
    ['<img src=x onerror="window.__injected=1">更快的批处理', "修复封面"]);
  assert.deepEqual(await program.exec(`return [document.querySelectorAll("#page-body img, #page-body b:not([id])").length,
    window.__injected === undefined, document.querySelector("#update-btn").hidden]`), [0, true, false]);

  // The component: missing, a failed download, then installed beside the program.
  assert.ok(await until(program, `document.querySelector("#media-state")?.textContent.startsWith("✗")`));
  await click(program, "#media-install-btn");
  assert.ok(await until(program, `document.querySelector("#media-install-status").textContent === "组件安装失败：下载未完成"`));
  assert.equal(await program.exec(`return document.querySelector("#media-install-btn").disabled`), false);
  await click(program, "#media-install-btn");
  const bin = join(app, "bin", "ffmpeg-7");
  assert.ok(await until(program, `document.querySelector("#media-state").textContent.startsWith("✓")`),
    await text("#media-install-status"));
  assert.equal(await text("#media-state"), `✓ 已就绪：${join(bin, "ffmpeg.exe")}；${join(bin, "ffprobe.exe")}`);
  assert.equal(await text("#media-install-status"), `✓ 组件已就绪：${bin}`);
  assert.equal(await program.exec(`return document.querySelector("#media-install-btn").hidden`), true);

  // An update whose file does not match its digest is refused, and can be tried again.
  served.update = Buffer.concat([witness, Buffer.from("x")]);
  await click(program, "#update-btn");
  assert.ok(await until(program, `document.querySelector("#update-status").textContent === "更新失败：下载的文件校验失败，请重试"`));
  assert.deepEqual(await program.exec(`return [logState.last.source, logState.last.level, document.querySelector("#update-btn").disabled]`),
    ["版本与更新", "error", false]);

  // The right file: saved beside the program, started on its own, and this program closes.
  served.update = witness;
  await click(program, "#update-btn");
  assert.ok(await waitFor(() => existsSync(join(app, "witness-ran")), LIMIT), "the new version did not run");
  assert.ok(await waitFor(() => program.exec("return 1").then(() => false, () => true), LIMIT), "the program kept running");
  assert.equal(readFileSync(join(app, "witness-ran"), "utf8"), "args=0 session_leader=1\n");
  assert.deepEqual(readFileSync(join(app, "quarmel-next")), witness);
});
