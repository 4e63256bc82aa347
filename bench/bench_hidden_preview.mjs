// The hidden-text page's live preview in the real window (WebKitWebDriver under Xvfb): for each
// canvas size, the time from one slider change to the updated preview (median and worst of the
// rounds) and the longest stall of the page's thread meanwhile (the largest gap of a 4 ms ticker),
// then the same two figures for making the picture that "保存 PNG" writes when none was generated.
// Usage: xvfb-run -a -s "-screen 0 1280x860x24" node bench/bench_hidden_preview.mjs [program]
//   program  the window program (default build/src/shell/quarmel); QUARMEL_BENCH_ROUNDS rounds (default 9)
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
process.env.QUARMEL_PROGRAM = resolve(process.argv[2] ?? process.env.QUARMEL_PROGRAM ?? join(root, "build/src/shell/quarmel"));
if (!existsSync(process.env.QUARMEL_PROGRAM)) throw new Error(`no program at ${process.env.QUARMEL_PROGRAM}: build first`);
const { freshHome } = await import("../tests/ui/webdriver.mjs");
const { click, startWindow, until } = await import("../tests/ui/framework-window.mjs");

const rounds = Number(process.env.QUARMEL_BENCH_ROUNDS ?? 9);
const sizes = [[1920, 1080], [4000, 4000]];
const schemes = ["checker_tone", "dots_size", "wave_shift"];

// In the page: sets the fields, waits for their preview, then changes the "visible" slider
// `rounds` times, each time waiting for the preview that follows. The page's preview function
// (the one that ends with the picture drawn) is wrapped to tell when that is.
const MEASURE = `
  const [fields, rounds] = arguments;
  const painter = typeof htPreview === "function" ? "htPreview" : "htRender";
  const original = window[painter];
  let painted = null;
  window[painter] = function () {
    const r = original.apply(this, arguments);
    Promise.resolve(r).then(() => painted && painted(performance.now()));
    return r;
  };
  const set = (name, v) => {
    const e = document.querySelector('#page-body [name="' + name + '"]');
    e.value = v;
    e.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const change = (name, v) => new Promise((res) => {
    painted = res;
    set(name, v);
  });
  const busy = () => (typeof htBusy === "boolean" ? htBusy : htTimer !== null);
  try {
    for (const [name, v] of Object.entries(fields)) set(name, v);
    do await new Promise((r) => setTimeout(r, 20)); while (busy());
    await new Promise((r) => setTimeout(r, 300));
    let tick = performance.now();
    let stall = 0;
    const ticker = setInterval(() => {
      const t = performance.now();
      stall = Math.max(stall, t - tick);
      tick = t;
    }, 4);
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const t0 = performance.now();
      const t1 = await change("visible", String(50 + (i % 2) * 20));
      times.push(t1 - t0);
      await new Promise((r) => setTimeout(r, 50));
    }
    clearInterval(ticker);
    // The picture saved without a generated one: made by the page's own function, or before it
    // existed, the front canvas as PNG.
    await new Promise((r) => setTimeout(r, 100));
    tick = performance.now();
    let saveStall = 0;
    const saveTicker = setInterval(() => {
      const t = performance.now();
      saveStall = Math.max(saveStall, t - tick);
      tick = t;
    }, 4);
    const s0 = performance.now();
    const url = typeof htFullPicture === "function" ? await htFullPicture()
      : document.getElementById("htFrontCanvas").toDataURL("image/png");
    const save = performance.now() - s0;
    await new Promise((r) => setTimeout(r, 20));
    clearInterval(saveTicker);
    times.sort((a, b) => a - b);
    return { median: times[times.length >> 1], worst: times[times.length - 1], stall, save, saveStall, bytes: url.length };
  } finally {
    window[painter] = original;
  }`;

const home = freshHome();
const program = await startWindow(home);
try {
  await click(program, '.nav-item[data-page="hidden-text"]');
  if (!(await until(program, `currentPageId === "hidden-text" && document.getElementById("htFrontCanvas")`, 10000))) {
    throw new Error("the hidden-text page did not open");
  }
  await program.call("POST", "/timeouts", { script: 600000 });
  console.log(`program: ${process.env.QUARMEL_PROGRAM}; ${rounds} slider changes per row`);
  console.log("size       scheme        change->preview median / worst   longest stall   save picture / stall");
  // One unprinted row first: the first large canvases and the worker start take their time once.
  await program.call("POST", "/execute/sync", { script: MEASURE, args: [{ width: "1920", height: "1080" }, 2] }, 300000);
  for (const [w, h] of sizes) {
    for (const scheme of schemes) {
      const fields = { scheme, width: String(w), height: String(h), cell: "5", twist: "6", feather: "2" };
      const r = await program.call("POST", "/execute/sync", { script: MEASURE, args: [fields, rounds] }, 300000);
      const ms = (v) => `${v.toFixed(1)} ms`.padStart(9);
      console.log(`${`${w}x${h}`.padEnd(10)} ${scheme.padEnd(13)} ${ms(r.median)} / ${ms(r.worst)}            ${ms(r.stall)}     `
        + `${ms(r.save)} / ${ms(r.saveStall)}`);
    }
  }
} finally {
  await program.close();
  home.remove();
}
