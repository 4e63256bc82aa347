// The hidden-text page in the real window: its fields and live preview (checked against the
// generator's own pixels), the generation with the record it sends, and saving through the
// scripted save dialog.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freshHome } from "./webdriver.mjs";
import { click, dialogAnswered, dialogCount, recordSentCommands, sentArgs, startWindow, until, lastLine as lastLineOf } from "./framework-window.mjs";

const HINT = "查看方式：眯起眼睛、缩小图片或离远看；发到手机长按预览时效果最明显，发送请选「原图」避免压缩破坏效果。";
const EARLIER = "参数已修改：「保存 PNG」将保存上次生成的图片，点击「生成图片」可按当前参数重新生成。";
const GENERATING = /^正在生成…(（已等待 \d+ 秒）)?$/;
const PNG_FILTER = [{ name: "PNG 图片", extensions: ["png"] }];

let home, program;

before(async () => {
  home = freshHome();
  // The generator's default font 黑体, played by a free font under its file name.
  mkdirSync(join(home.env.XDG_DATA_HOME, "fonts"), { recursive: true });
  copyFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", join(home.env.XDG_DATA_HOME, "fonts", "simhei.ttf"));
  program = await startWindow(home);
  await recordSentCommands(program);
  await click(program, '.nav-item[data-page="hidden-text"]');
  assert.ok(await until(program, `currentPageId === "hidden-text" && document.getElementById("htFrontCanvas") && !htBusy`));
});

after(async () => {
  await program?.close();
  home?.remove();
});

const sent = (cmd) => sentArgs(program, cmd);
const lastLine = () => lastLineOf(program);
const status = () => program.exec(`return document.getElementById("htStatus").textContent`);

// Resolves in the page once no preview is being made.
const SETTLED = `while (htBusy) await new Promise((r) => setTimeout(r, 10));`;

// Sets named fields (range, number, text, select, check box, radio) and sends one "input" event
// from each, then waits until the preview is made.
async function setFields(values) {
  await program.exec(`
    for (const [name, v] of Object.entries(arguments[0])) {
      for (const e of document.querySelectorAll('#page-body [name="' + name + '"]')) {
        if (e.type === "checkbox") e.checked = v;
        else if (e.type === "radio") e.checked = e.value === v;
        else e.value = v;
        e.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }
    ${SETTLED}
    return 1;`, values);
}

// The front canvas: size, visibility, and the red channel of every pixel.
const frontCanvas = () => program.exec(`
  const c = document.getElementById("htFrontCanvas");
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  const red = [];
  for (let i = 0; i < d.length; i += 4) red.push(d[i]);
  return { width: c.width, height: c.height, shown: !c.hidden, red };`);

// The front canvas's size and its box's inner width.
const previewSize = () => program.exec(`const c = document.getElementById("htFrontCanvas");
  const box = c.parentElement;
  return [c.width, c.height, box.clientWidth - parseFloat(getComputedStyle(box).paddingLeft) * 2]`);

// The sticky action bar may cover a button at the bottom of the view: bring it to the middle first.
async function press(css) {
  await program.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); return 1`, css);
  await click(program, css);
}

// How many pixels of a picture (FRONT for the front canvas, or a PNG data URL) differ in grey
// from the generator's answer for `args` with no twist, so that only the pattern counts; -1 when
// the sizes differ.
const FRONT = { canvas: "htFrontCanvas" };
function wrongPixels(args, picture) {
  return program.exec(`
    const grey = async (src) => {
      let c = src.canvas && document.getElementById(src.canvas);
      if (!c) {
        const img = new Image();
        img.src = src;
        await img.decode();
        c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        c.getContext("2d").drawImage(img, 0, 0);
      }
      return c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    };
    const reply = await quarmel.invoke("gen_hidden_text", { args: arguments[0] });
    const made = await grey(reply.dataUrl);
    const shown = await grey(arguments[1]);
    if (made.length !== shown.length) return -1;
    let wrong = 0;
    for (let i = 0; i < made.length; i += 4) wrong += made[i] !== shown[i];
    return wrong;`, { text: "x", twist: 0, ...args }, picture);
}

// Previews wait until the test lets them go (window.__release); window.__change(cell) sets the
// cell slider as a user would. releasePreviews puts the page's own painting back and lets them go.
const holdPreviews = () => program.exec(`window.__run = htRun; window.__held = [];
  htRun = (job) => new Promise((done) => window.__held.push(() => window.__run(job).then(done)));
  window.__change = (cell) => {
    const e = document.querySelector('#page-body [name="cell"]');
    e.value = cell;
    e.dispatchEvent(new Event("input", { bubbles: true }));
  };
  window.__release = () => { window.__held.splice(0).forEach((go) => go()); };
  return 1`);
const releasePreviews = () => program.exec(`htRun = window.__run; window.__release(); ${SETTLED} return 1`);

// The generation waits until the test lets it go (window.__generate); releaseGeneration puts the
// page's own invoke back.
const holdGeneration = () => program.exec(`window.__invoke = window.__invoke || invoke; window.__generate = null;
  invoke = (cmd, args) => cmd !== "gen_hidden_text" ? window.__invoke(cmd, args)
    : new Promise((done, fail) => { window.__generate = () => window.__invoke(cmd, args).then(done, fail); });
  return 1`);
const releaseGeneration = () => program.exec(`invoke = window.__invoke; return 1`);

// Notes from now on every text the status shows with the page's clock (Date.now, which counts the
// generation's seconds) in window.__statuses, and the time of the last click on the run button,
// which comes before the generation it sends starts counting, in window.__clickedAt.
const watchStatus = () => program.exec(`window.__statuses = [];
  const status = document.getElementById("htStatus");
  new MutationObserver(() => window.__statuses.push([Date.now(), status.textContent]))
    .observe(status, { childList: true, characterData: true, subtree: true });
  addEventListener("click", (e) => { if (e.target.closest("#run-btn")) window.__clickedAt = Date.now(); }, true);
  return 1`);

// Saves through the button with the dialog answering `target`; the data URL sent.
async function saveAs(target) {
  await program.exec(`return quarmel.automation.answerDialog(arguments[0])`, target);
  await press("#htSave");
  assert.ok(await until(program, `logState.last.msg === ${JSON.stringify("已保存 PNG → " + target)}`));
  const [saved] = (await sent("png_save_bytes")).slice(-1);
  assert.equal(saved.path, target);
  assert.deepEqual(readFileSync(target), Buffer.from(saved.data.split(",")[1], "base64"));
  return saved.data;
}

function pngSize(path) {
  const b = readFileSync(path);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

test("the fields, their defaults and the first live preview", async () => {
  const page = await program.exec(`
    const v = (n) => document.querySelector('#page-body [name="' + n + '"]:not([type="radio"])');
    const sim = document.getElementById("htSimCanvas");
    return {
      text: v("text").value, font: v("font").value, bold: v("bold").checked, sizeMode: v("sizeMode").value,
      width: v("width").value, height: v("height").value, saveDir: v("saveDir").value,
      depth: document.querySelector('[name="depth"]:checked').value,
      schemes: Array.from(v("scheme").options, (o) => [o.value, o.textContent]), scheme: v("scheme").value,
      labels: ["fontSize", "cell", "duty", "twist", "visible", "feather"].map((n) => [
        document.getElementById("ht-" + n).min, document.getElementById("ht-" + n).max,
        document.getElementById("htv-" + n).textContent]),
      img: document.getElementById("htFrontImg").hidden, sim: [sim.width, sim.height, sim.style.filter],
      runText: document.getElementById("run-btn").textContent, outBtn: !!document.getElementById("open-out-btn"),
    };`);
  assert.deepEqual(page, {
    text: "rudarav", font: "黑体", bold: false, sizeMode: "auto", width: "480", height: "280", saveDir: "",
    depth: "dark",
    schemes: [["checker_tone", "棋盘格（经典款）"], ["dots_tone", "圆点阵"], ["grid_tone", "网格"], ["dots_size", "圆点大小"],
      ["grid_shift", "网格错位"], ["lines_dens", "直条纹"], ["checker_shift", "斜纹"], ["brick_shift", "砖墙"],
      ["rings_shift", "同心环（指纹）"], ["wave_shift", "波浪纹"]],
    scheme: "checker_tone",
    labels: [["12", "300", "96"], ["2", "20", "5"], ["10", "100", "60"], ["0", "20", "6"], ["0", "100", "65"], ["0", "8", "2"]],
    img: true, sim: [480, 280, "contrast(1.25)"], runText: "✨ 生成图片", outBtn: true,
  });
  const front = await frontCanvas();
  assert.deepEqual([front.width, front.height, front.shown], [480, 280, true]);
  // Outside the text a checker "on" cell keeps the ground tone in the tone mechanism.
  assert.equal(front.red[0], 235);
  assert.ok(front.red.some((v) => v < 235), "the text darkens the on cells");
  assert.equal(await status(), HINT);

  await setFields({ cell: "9" });
  assert.equal(await program.exec(`return document.getElementById("htv-cell").textContent`), "9");
  // A large canvas is previewed at twice the pixels its box shows: 320 pixels high at most, and
  // the box's inner width.
  await setFields({ width: "4000", height: "4000" });
  assert.deepEqual((await previewSize()).slice(0, 2), [640, 640]);
  assert.equal(await status(), "预览已按 16% 缩放显示（画布 4000×4000 过大）；生成时仍是完整尺寸。");
  await setFields({ width: "4000", height: "400" });
  const [w, h, inner] = await previewSize();
  assert.deepEqual([w, h], [2 * inner, Math.round(inner / 5)]);
  assert.equal(await status(), `预览已按 ${Math.round(inner / 20)}% 缩放显示（画布 4000×400 过大）；生成时仍是完整尺寸。`);

  // Stored values come back on the next visit and are drawn in its first preview.
  await setFields({ width: "300", height: "120", cell: "5" });
  await click(program, '.nav-item[data-page="run-log"]');
  await click(program, '.nav-item[data-page="hidden-text"]');
  assert.ok(await until(program, `document.getElementById("htFrontCanvas") && !htBusy`));
  const back = await frontCanvas();
  assert.deepEqual([back.width, back.height], [300, 120]);
  assert.equal(await status(), HINT);
});

test("the preview draws exactly the generator's patterns; the size slider only counts for a custom size", async () => {
  for (const scheme of ["grid_shift", "checker_shift", "brick_shift", "rings_shift", "wave_shift"]) {
    await setFields({ scheme, twist: "0", width: "203", height: "131", cell: "7", feather: "0" });
    assert.equal(await wrongPixels({ scheme, width: 203, height: 131, cell: 7 }, FRONT), 0, scheme);
  }

  await setFields({ scheme: "checker_tone", width: "300", height: "120", feather: "2", sizeMode: "auto", fontSize: "40" });
  const auto40 = (await frontCanvas()).red;
  await setFields({ fontSize: "200" });
  assert.deepEqual((await frontCanvas()).red, auto40, "the slider does nothing in the automatic size mode");
  await setFields({ sizeMode: "custom" });
  assert.notDeepEqual((await frontCanvas()).red, auto40);
  // An empty text previews the sample text.
  await setFields({ sizeMode: "auto", text: "rudarav" });
  const sample = (await frontCanvas()).red;
  await setFields({ text: "" });
  assert.deepEqual((await frontCanvas()).red, sample);
});

test("saving before any generation writes the full-size preview picture through the save dialog", async () => {
  const target = join(home.dir, "preview.png");
  await setFields({ scheme: "wave_shift", width: "1920", height: "1080", cell: "7", twist: "0", feather: "0" });
  assert.ok((await previewSize())[0] < 1920, "the preview itself is drawn smaller");
  await program.exec(`return quarmel.automation.answerDialog(null)`);
  const before = await program.exec(`return logState.count`);
  const dialogs = await dialogCount(program);
  await press("#htSave");
  await dialogAnswered(program, dialogs);
  assert.equal(await program.exec(`return logState.count`), before, "a cancelled dialog does nothing");

  const data = await saveAs(target);
  assert.deepEqual(await lastLine(), ["隐藏文字", "ok", "已保存 PNG → " + target]);
  assert.equal(await status(), "已保存：" + target + "（保存的是当前预览图，想要更高精度请点「生成图片」）");
  const shown = await program.exec(`return quarmel.automation.dialogsShown()`);
  assert.deepEqual(shown.slice(-1), [{ kind: "save",
    options: { title: "保存隐藏文字 PNG", defaultPath: "hidden_wave_shift.png", filters: PNG_FILTER } }]);
  assert.match(data, /^data:image\/png;base64,/);
  assert.deepEqual(pngSize(target), [1920, 1080]);
  assert.equal(await wrongPixels({ scheme: "wave_shift", width: 1920, height: 1080, cell: 7 }, data), 0);

  // Past four million pixels the saved picture has that many, as the preview had before.
  const big = join(home.dir, "big.png");
  await setFields({ width: "4000", height: "4000" });
  await saveAs(big);
  assert.deepEqual(pngSize(big), [2000, 2000]);
});

test("rapid changes end with the last one shown", async () => {
  await setFields({ scheme: "brick_shift", width: "203", height: "131", cell: "7", twist: "0", feather: "0" });
  // A slow preview first, then slider steps a few milliseconds apart, then the last state.
  await program.exec(`
    const set = (name, v) => {
      const e = document.querySelector('#page-body [name="' + name + '"]');
      e.value = v;
      e.dispatchEvent(new Event("input", { bubbles: true }));
    };
    set("width", "4000");
    set("height", "4000");
    for (let cell = 2; cell <= 20; cell++) {
      set("cell", String(cell));
      await new Promise((r) => setTimeout(r, 3));
    }
    set("width", "203");
    set("height", "131");
    set("cell", "9");
    ${SETTLED}
    return 1;`);
  assert.deepEqual((await previewSize()).slice(0, 2), [203, 131]);
  assert.equal(await program.exec(`return document.getElementById("htv-cell").textContent`), "9");
  assert.equal(await wrongPixels({ scheme: "brick_shift", width: 203, height: 131, cell: 9 }, FRONT), 0);
  assert.equal(await status(), HINT);
});

test("where no worker can be made, the page's own thread draws the preview and the saved picture", async () => {
  await program.exec(`window.__Worker = window.Worker;
    window.Worker = function () { throw new Error("no workers"); };
    htWorker = undefined;
    return 1`);
  try {
    await setFields({ scheme: "grid_shift", width: "203", height: "131", cell: "7", twist: "0", feather: "0" });
    assert.equal(await program.exec(`return htWorker`), null);
    assert.equal(await wrongPixels({ scheme: "grid_shift", width: 203, height: 131, cell: 7 }, FRONT), 0);
    const target = join(home.dir, "here.png");
    const data = await saveAs(target);
    assert.deepEqual(pngSize(target), [203, 131]);
    assert.equal(await wrongPixels({ scheme: "grid_shift", width: 203, height: 131, cell: 7 }, data), 0);
  } finally {
    await program.exec(`window.Worker = window.__Worker; htWorker = undefined; return 1`);
  }
});

test("an empty text is sent and refused by the native side", async () => {
  await setFields({ text: "  " });
  await click(program, "#run-btn");
  assert.ok(await until(program, `logState.last.msg.startsWith("生成失败")`));
  assert.deepEqual(await lastLine(), ["隐藏文字", "error", "生成失败：隐藏内容不能为空"]);
});

test("generation sends the form as the generator's record, shows and saves the picture it answers", async () => {
  const out = join(home.dir, "out");
  await setFields({
    text: "秘密\n文字", scheme: "dots_size", bold: true, sizeMode: "custom", fontSize: "150", width: "600.4",
    height: "300", cell: "8", duty: "40", twist: "3", visible: "70", feather: "0", depth: "light", saveDir: out,
  });
  await click(program, "#run-btn");
  assert.ok(await until(program, `document.getElementById("htStatus").textContent.startsWith("已生成")`));
  const [args] = (await sent("gen_hidden_text")).slice(-1);
  assert.deepEqual(args, { args: {
    text: "秘密\n文字", scheme: "dots_size", font: "黑体", bold: true, sizeMode: "custom", fontSize: 150, width: 600,
    height: 300, cell: 8, duty: 0.4, twist: 3, visible: 0.7, feather: 0, depth: "light", saveDir: out } });
  const files = readdirSync(out);
  assert.equal(files.length, 1);
  assert.match(files[0], /^hidden_dots_size_\d{8}_\d{6}\.png$/);
  const path = join(out, files[0]);
  assert.equal(await status(), `已生成 600×300（方案 dots_size），已保存：${path}`);
  assert.deepEqual(await lastLine(), ["隐藏文字", "ok", `生成成功 600×300（dots_size） → ${path}`]);
  const view = await program.exec(`const img = document.getElementById("htFrontImg");
    return [img.hidden, document.getElementById("htFrontCanvas").hidden, img.src.split(",")[1]]`);
  assert.deepEqual(view.slice(0, 2), [false, true]);
  assert.deepEqual(Buffer.from(view[2], "base64"), readFileSync(path));

  // Without a folder nothing is written and the status points to the save button.
  await setFields({ saveDir: "" });
  await click(program, "#run-btn");
  assert.ok(await until(program, `logState.last.msg === "生成成功 600×300（dots_size）"`));
  assert.equal(await status(), "已生成 600×300（方案 dots_size）；保存目录为空，未写入磁盘（可点「保存 PNG」另存）");
  assert.equal(readdirSync(out).length, 1);
  assert.equal(existsSync(join(process.cwd(), files[0])), false);
});

test("after a change, the status and the save line say that the picture saved is the earlier generation's", async () => {
  await setFields({ text: "旧图", scheme: "checker_tone", width: "320", height: "200", cell: "5", saveDir: "" });
  await click(program, "#run-btn");
  assert.ok(await until(program, `document.getElementById("htStatus").textContent.startsWith("已生成")`));
  const generated = Buffer.from((await program.exec(`return htLastUrl`)).split(",")[1], "base64");
  const savedAs = async (name) => {
    const target = join(home.dir, name);
    await saveAs(target);
    assert.deepEqual(readFileSync(target), generated, name);
    return (await status()).slice(("已保存：" + target).length);
  };
  assert.equal(await savedAs("same.png"), "（保存的是按当前参数生成的图片）");

  // A changed parameter brings the live canvas back and the status says what saving would write.
  await setFields({ cell: "12" });
  assert.deepEqual(await program.exec(`return [document.getElementById("htFrontImg").hidden,
    document.getElementById("htFrontCanvas").hidden]`), [true, false]);
  assert.equal(await status(), EARLIER);
  assert.equal(await savedAs("earlier.png"), "（保存的是按修改前的参数生成的图片，与当前预览不同）");
  assert.deepEqual(pngSize(join(home.dir, "earlier.png")), [320, 200]);
  // A reduced preview says both.
  await setFields({ width: "4000", height: "4000" });
  assert.match(await status(), new RegExp(`^预览已按 \\d+% 缩放显示（画布 4000×4000 过大）；生成时仍是完整尺寸。${EARLIER}$`));

  // Back to the generated settings, with only the folder other, the picture is the form's again.
  await setFields({ width: "320", height: "200", cell: "5", saveDir: join(home.dir, "elsewhere") });
  assert.equal(await status(), HINT);
  assert.equal(await savedAs("again.png"), "（保存的是按当前参数生成的图片）");
  await setFields({ saveDir: "" });
});

test("only a change that makes another picture brings the notice; the name suggested is the saved picture's", async () => {
  // [settings generated, change after it, whether the generator would make another picture]
  const cases = [
    [{ sizeMode: "auto" }, { fontSize: "200" }, false],
    [{ sizeMode: "custom" }, { fontSize: "200" }, true],
    [{ sizeMode: "auto" }, { sizeMode: "custom" }, true],
    [{ scheme: "checker_tone" }, { twist: "15" }, false],
    [{ scheme: "dots_size" }, { twist: "15" }, false],
    [{ scheme: "wave_shift" }, { twist: "15" }, true],
    [{ scheme: "wave_shift" }, { visible: "20" }, false],
    [{ scheme: "checker_tone" }, { visible: "20" }, true],
    [{ scheme: "grid_tone" }, { duty: "20" }, false],
    [{ scheme: "checker_tone" }, { scheme: "wave_shift" }, true],
  ];
  for (const [generated, change, other] of cases) {
    const label = JSON.stringify([generated, change]);
    await setFields({ text: "名字", scheme: "checker_tone", sizeMode: "auto", fontSize: "96", width: "320", height: "200",
      twist: "6", visible: "65", duty: "60", saveDir: "", ...generated });
    await click(program, "#run-btn");
    assert.ok(await until(program, `document.getElementById("htStatus").textContent.startsWith("已生成")`), label);
    await setFields(change);
    assert.equal(await status(), other ? EARLIER : HINT, label);
    const target = join(home.dir, "suggested.png");
    await saveAs(target);
    assert.ok((await status()).endsWith(other ? "（保存的是按修改前的参数生成的图片，与当前预览不同）" : "（保存的是按当前参数生成的图片）"),
      label);
    const [shown] = (await program.exec(`return quarmel.automation.dialogsShown()`)).slice(-1);
    assert.equal(shown.options.defaultPath, `hidden_${generated.scheme ?? "checker_tone"}.png`, label);
  }
  await setFields({ text: "rudarav", scheme: "checker_tone", sizeMode: "auto", fontSize: "96", twist: "6", visible: "65", duty: "60" });
});

test("a failed generation stays in the status when a preview asked before it ends after it", async () => {
  await setFields({ text: "  ", width: "320", height: "200", cell: "5" });
  await holdPreviews();
  try {
    await program.exec(`window.__change("7"); return 1`);
    assert.ok(await until(program, `window.__held.length === 1`));
    await click(program, "#run-btn");
    assert.ok(await until(program, `document.getElementById("htStatus").textContent.startsWith("生成失败")`));
    await program.exec(`window.__release(); ${SETTLED} return 1`);
    assert.equal(await status(), "生成失败：隐藏内容不能为空");
  } finally {
    await releasePreviews();
  }
  // A change ends it (the picture generated by the test before is still what saving writes).
  await setFields({ text: "rudarav" });
  assert.equal(await status(), EARLIER);
});

test("a generation out says so, with the seconds waited from two on; a preview still out when its picture comes leaves it shown", async () => {
  await setFields({ text: "迟到", scheme: "checker_tone", width: "320", height: "200", saveDir: "" });
  // Previews and the generation wait until the test lets them go.
  await holdPreviews();
  await holdGeneration();
  try {
    await program.exec(`window.__change("7"); return 1`);
    assert.ok(await until(program, `window.__held.length === 1`));
    await watchStatus();
    await click(program, "#run-btn");
    assert.ok(await until(program, `window.__generate`));
    // A busy machine may take the seconds that the status counts before the test reads it.
    assert.match(await status(), GENERATING);
    // A preview that ends meanwhile is drawn, and the status still says what is out.
    await program.exec(`window.__release(); ${SETTLED} return 1`);
    assert.match(await status(), GENERATING);
    assert.ok(await until(program, `/^正在生成…（已等待 \\d+ 秒）$/.test(document.getElementById("htStatus").textContent)`),
      await status());
    // The status said "正在生成…" first, and no count of seconds came before as many seconds had
    // passed since the click, nor below two.
    const shown = await program.exec(`return window.__statuses.map(([at, text]) => [at - window.__clickedAt, text])`);
    const waiting = shown.filter(([after, text]) => after >= 0 && text.startsWith("正在生成…"));
    assert.equal(waiting[0][1], "正在生成…", JSON.stringify(shown));
    const counted = waiting.filter(([, text]) => text !== "正在生成…");
    assert.ok(counted.length > 0, JSON.stringify(shown));
    for (const [after, text] of counted) {
      const seconds = Number(/^正在生成…（已等待 (\d+) 秒）$/.exec(text)?.[1]);
      assert.ok(seconds >= 2 && after >= seconds * 1000, `${text} ${after} ms after the click`);
    }

    // The picture comes while a preview of the fields before it is still out: the picture stays,
    // and the status says that the form is no longer the picture's.
    await program.exec(`window.__change("9"); return 1`);
    assert.ok(await until(program, `window.__held.length === 1`));
    await program.exec(`window.__generate(); return 1`);
    assert.ok(await until(program, `document.getElementById("htStatus").textContent.startsWith("已生成")`), await status());
    await program.exec(`window.__release(); ${SETTLED} return 1`);
    assert.equal(await status(), "已生成 320×200（方案 checker_tone）；保存目录为空，未写入磁盘（可点「保存 PNG」另存）；" + EARLIER);
    assert.deepEqual(await program.exec(`return [document.getElementById("htFrontImg").hidden,
      document.getElementById("htFrontCanvas").hidden]`), [false, true]);
  } finally {
    await releaseGeneration();
    await releasePreviews();
  }
});

test("a change made while a generation is out brings the notice with its picture when the form no longer makes it", async () => {
  // [changes while the generation is out, whether the form then makes another picture]
  const cases = [
    [[{ cell: "9" }], true],
    [[{ duty: "20" }], false],
    [[{ cell: "9" }, { cell: "5" }], false],
  ];
  for (const [changes, other] of cases) {
    const label = JSON.stringify(changes);
    await setFields({ text: "半路", scheme: "checker_tone", width: "320", height: "200", cell: "5", duty: "60", saveDir: "" });
    await holdGeneration();
    try {
      await click(program, "#run-btn");
      assert.ok(await until(program, `window.__generate`), label);
      for (const change of changes) await setFields(change);
      await program.exec(`window.__generate(); return 1`);
      assert.ok(await until(program, `document.getElementById("htStatus").textContent.startsWith("已生成")`), label);
    } finally {
      await releaseGeneration();
    }
    assert.equal(await status(), "已生成 320×200（方案 checker_tone）；保存目录为空，未写入磁盘（可点「保存 PNG」另存）"
      + (other ? "；" + EARLIER : ""), label);
    await saveAs(join(home.dir, "midway.png"));
    assert.ok((await status()).endsWith(other ? "（保存的是按修改前的参数生成的图片，与当前预览不同）" : "（保存的是按当前参数生成的图片）"),
      label);
  }
  await setFields({ text: "rudarav", cell: "5", duty: "60" });
});

test("without its Windows file the default font generates, on Debian's fonts and with no Chinese font at all", async () => {
  const tableFonts = ["微软雅黑", "黑体", "宋体", "新宋体", "楷体", "仿宋", "隶书", "华文中宋", "华文细黑", "等线"];
  for (const chineseFonts of [true, false]) {
    const bare = freshHome();
    if (!chineseFonts) {
      // The font catalogue sees only the DejaVu fonts.
      const conf = join(bare.dir, "fonts.conf");
      writeFileSync(conf, `<?xml version="1.0"?>\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>`
        + `<cachedir>${join(bare.dir, "fontconfig")}</cachedir></fontconfig>\n`);
      bare.env.FONTCONFIG_FILE = conf;
    }
    const win = await startWindow(bare);
    try {
      await click(win, '#nav-bottom .nav-item[data-page="settings"]');
      assert.ok(await until(win, `currentPageId === "settings" && document.getElementById("f-fontName")`));
      assert.deepEqual(await win.exec(`return Array.from(document.getElementById("f-fontName").options, (o) => o.value)`),
        tableFonts, "the settings page offers every table font");
      await click(win, '.nav-item[data-page="hidden-text"]');
      assert.ok(await until(win, `currentPageId === "hidden-text" && document.getElementById("htFrontCanvas")`));
      const font = await win.exec(`const f = document.querySelector('#page-body [name="font"]');
        return [f.value, Array.from(f.options, (o) => o.value)]`);
      assert.deepEqual(font, ["黑体", tableFonts]);
      await click(win, "#run-btn");
      // A failed wait says what the page saw: its status, whether the generation was still out,
      // and the last lines of the run log.
      assert.ok(await until(win, `document.getElementById("htStatus").textContent.startsWith("已生成")`),
        JSON.stringify(await win.exec(`return { status: document.getElementById("htStatus").textContent,
          generating: !!htWaiting, previewing: htBusy, log: logState.entries.slice(-4).map((e) => [e.source, e.level, e.msg]) }`)));
      assert.deepEqual(await win.exec(`return [logState.last.source, logState.last.level, logState.last.msg]`),
        ["隐藏文字", "ok", "生成成功 480×280（checker_tone）"]);
    } finally {
      await win.close();
      bare.remove();
    }
  }
});
