// A small W3C WebDriver client for the real window: starts WebKitWebDriver, opens a session on
// the program in automation mode, runs scripts in the page. Every request has a time limit.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const programPath = process.env.QUARMEL_PROGRAM;
export const driverPath = process.env.QUARMEL_DRIVER;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// A fresh home (HOME and XDG folders) for one or more program starts.
export function freshHome() {
  const dir = mkdtempSync(join(tmpdir(), "quarmel-ui-"));
  return {
    dir,
    env: { HOME: dir, XDG_CONFIG_HOME: join(dir, "config"), XDG_DATA_HOME: join(dir, "data"), XDG_CACHE_HOME: join(dir, "cache") },
    // The web view's helper processes may still be writing for a moment after the program ends.
    remove: () => {
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 20 });
      } catch {}
    },
  };
}

// One WebDriver request; plain HTTP without keep-alive, so no idle socket holds the runner.
function request(base, method, path, body, timeoutMs = 60000) {
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = httpRequest(base + path, {
      method,
      agent: false,
      headers: data === undefined ? {} : { "content-type": "application/json", "content-length": Buffer.byteLength(data) },
      signal: AbortSignal.timeout(timeoutMs),
    }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => {
        try {
          const { value } = JSON.parse(text);
          if (res.statusCode === 200) return resolve(value);
          const err = new Error(`${method} ${path}: ${value?.error}: ${value?.message}`);
          err.webdriver = value;
          reject(err);
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on("error", reject);
    req.end(data);
  });
}

export class Program {
  // Starts the driver and the program (binary: `program`, default the built one) in `home`.
  static async start({ home, program = programPath, env = {} } = {}) {
    const port = await freePort();
    const driver = spawn("setpriv", ["--pdeathsig", "KILL", "WebKitWebDriver", `--port=${port}`], {
      env: { PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY ?? "", ...home.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    // Forwarded rather than inherited: the page's helper processes may outlive the test briefly
    // and must not hold the runner's output open.
    driver.stdout.on("data", (d) => process.stderr.write(d));
    driver.stderr.on("data", (d) => process.stderr.write(d));
    const base = `http://127.0.0.1:${port}`;
    const p = new Program(driver, base);
    try {
      // Generous limits: several windows starting at once on a busy machine take their time.
      const up = await waitFor(() => request(base, "GET", "/status", undefined, 5000).then(() => true, () => false), 60000);
      if (!up) throw new Error("the driver did not start");
      const caps = { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: ["--automation"] } } } };
      const session = await request(base, "POST", "/session", caps, 120000);
      p.session = `/session/${session.sessionId}`;
      await p.call("POST", "/timeouts", { pageLoad: 20000, script: 60000 });
      // Scripts run once the page has loaded: on a busy machine the first one may wait past their limit.
      const loaded = await waitFor(() => p.exec(`return document.readyState === "complete"`).catch(() => false), 120000);
      if (!loaded) throw new Error("the page did not load");
    } catch (e) {
      await p.close();
      throw e;
    }
    return p;
  }

  constructor(driver, base) {
    this.driver = driver;
    this.base = base;
    this.exited = new Promise((resolve) => driver.on("exit", resolve));
  }

  call(method, path, body, timeoutMs) {
    return request(this.base, method, this.session + path, body, timeoutMs);
  }

  // Runs a script body in the page; a returned promise is awaited.
  exec(script, ...args) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  title() {
    return this.call("GET", "/title");
  }

  url() {
    return this.call("GET", "/url");
  }

  // Ends the session (which closes the program) and the driver.
  async close() {
    if (this.session) await this.call("DELETE", "", undefined, 10000).catch(() => {});
    this.session = null;
    this.driver.kill("SIGTERM");
    await Promise.race([this.exited, sleep(5000, undefined, { ref: false })]);
    this.driver.kill("SIGKILL");
    this.driver.stdout.destroy();
    this.driver.stderr.destroy();
  }
}

// Polls `probe` until it gives a truthy value, for at most `timeoutMs`.
export async function waitFor(probe, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value || Date.now() > end) return value;
    await sleep(50);
  }
}
