// The text-PNG page in the real window against the real renderer: the requests it sends for its
// live preview, the theme grid, a background picture, and saving through the scripted dialog.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { click, dialogAnswered, dialogCount, openWindow, sentArgs, settled as quiet, until, lastLine as lastLineOf }
  from "./framework-window.mjs";

const PNG_FILTER = [{ name: "PNG 图片", extensions: ["png"] }];

let home, program, close;

before(async () => {
  ({ home, program, close } = await openWindow({ record: "sent", timers: true }));
  await openPage();
});

after(() => close?.());

async function openPage() {
  await click(program, '.nav-item[data-page="text-png"]');
  assert.ok(await until(program, `currentPageId === "text-png" && document.querySelectorAll("#pngGrid .png-cell").length > 0
    && (document.getElementById("pngPreview").getAttribute("src") || "").startsWith("data:image/png")`));
}

const sent = (cmd) => sentArgs(program, cmd);
const renders = async () => (await sent("png_render")).map((a) => a.req);
const lastRender = async () => (await renders()).slice(-1)[0];
const text = (id) => program.exec(`return document.getElementById(arguments[0]).textContent`, id);
const lastLine = () => lastLineOf(program);

// Waits until no render is pending or in flight and the shown answer is for the last request.
async function settled() {
  assert.ok(await quiet(program, `document.getElementById("pngBusy").hidden`));
}

// Sets an input's value and sends the event the page listens to.
async function set(id, value, event = "input") {
  await program.exec(`const e = document.getElementById(arguments[0]); e.value = arguments[1];
    e.dispatchEvent(new Event(arguments[2], { bubbles: true })); return 1`, id, value, event);
}

async function press(css) {
  await program.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" }); return 1`, css);
  await click(program, css);
}

function pngSize(path) {
  const b = readFileSync(path);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

const BASE = { texts: ["rudarav", "rorodizaz"], width: 1200, height: 600, theme: "1", effect: "", font: "bold",
  textWidth: 0.84, topRatio: 0.5, scale: 0.75, bgWidth: 0, bgHeight: 0 };

test("the page fills itself from the three lists and renders the default request at once", async () => {
  const lists = await program.exec(`return Promise.all(["png_list_themes", "png_list_fonts", "png_list_effects"]
    .map((c) => quarmel.invoke(c)))`);
  const page = await program.exec(`
    const font = document.getElementById("pngFont");
    return {
      count: document.getElementById("pngThemeCount").textContent,
      cells: Array.from(document.querySelectorAll("#pngGrid .png-cell"), (c) => [c.querySelector(".png-label").textContent, c.title]),
      on: Array.from(document.querySelectorAll("#pngGrid .png-cell.on"), (c) => c.dataset.id),
      fonts: Array.from(font.options, (o) => [o.value, o.textContent]), font: font.value,
      chips: Array.from(document.querySelectorAll("#pngEffects .png-chip"), (c) => [c.textContent, c.classList.contains("on")]),
      badge: document.getElementById("pngSizeBadge").textContent,
      stage: document.getElementById("pngStage").className,
      sliders: [document.getElementById("pngTextWidthVal").textContent, document.getElementById("pngTopRatioVal").textContent],
    };`);
  const [themes, fonts, effects] = lists;
  assert.equal(page.count, `共 ${themes.length} 套`);
  assert.deepEqual(page.cells, themes.map((t) => [`#${t.id}${t.name}`, `#${t.id} ${t.name} · ${t.desc}`]));
  assert.deepEqual(page.on, ["1"]);
  assert.deepEqual(page.fonts, fonts.map((f) => [f.value, f.label]));
  assert.equal(page.font, "bold");
  assert.deepEqual(page.chips, [["跟随主题", true], ...effects.map((e) => [e.label, false])]);
  assert.equal(page.badge, "1200 × 600 · 横版");
  assert.equal(page.stage, "png-stage checker");
  assert.deepEqual(page.sliders, ["84%", "50%"]);

  assert.deepEqual(await renders(), [BASE], "one render, with the preview scale 900 / 1200");
  assert.equal(await text("pngPiId"), "#1");
  assert.equal(await text("pngPiName"), themes[0].name);
  assert.equal(await text("pngPiFx"), themes[0].autoEffect + " · 自动");
  assert.equal(await text("pngPiDesc"), themes[0].desc);
  assert.match(await text("pngPiMeta"), /^预览降采样 75% · 画布 1200×600 · 字号 \d+px · 字体 .+（内置）$/);
});

test("sizes are read as whole numbers within 16..8000 and set the preview scale", async () => {
  const cases = [
    ["abc", "600", 1200, 600, 0.75, "预览降采样 75% · 画布 1200×600"],
    ["20000", "600", 8000, 600, 0.1125, "预览降采样 11% · 画布 8000×600"],
    ["3", "600", 16, 600, 1, "画布 16×600"],
    ["3000", "3000", 3000, 3000, 0.3, "预览降采样 30% · 画布 3000×3000"],
    ["1920", "1080", 1920, 1080, 0.46875, "预览降采样 47% · 画布 1920×1080"],
  ];
  for (const [w, h, width, height, scale, meta] of cases) {
    await set("pngWidth", w);
    await set("pngHeight", h);
    await settled();
    const req = await lastRender();
    assert.deepEqual([req.width, req.height], [width, height], `${w} x ${h}`);
    assert.equal(req.scale, scale);
    assert.ok((await text("pngPiMeta")).startsWith(meta), await text("pngPiMeta"));
  }
  await press('#pngPresets .png-chip[data-w="1080"][data-h="1920"]');
  await settled();
  assert.equal(await text("pngSizeBadge"), "1080 × 1920 · 竖版");
  assert.deepEqual(await program.exec(`return [document.getElementById("pngWidth").value, document.getElementById("pngHeight").value]`),
    ["1080", "1920"]);
  const stage = await program.exec(`const s = document.getElementById("pngStage"); return [s.offsetWidth, s.offsetHeight]`);
  assert.equal(stage[1], 420, "a tall canvas takes the stage's full height");
  await press('#pngPresets .png-chip[data-w="1200"]');
  await settled();
});

test("blank text renders nothing; typing renders once after the pause with the texts as lines", async () => {
  const before = (await renders()).length;
  await set("pngTexts", "  \n\t");
  await settled();
  assert.equal((await renders()).length, before, "no render for blank lines");
  assert.equal(await program.exec(`return document.getElementById("pngPreview").hasAttribute("src")`), false);
  assert.deepEqual(await program.exec(`return ["pngPiId", "pngPiName", "pngPiFx", "pngPiDesc", "pngPiMeta"]
    .map((id) => document.getElementById(id).textContent)`), ["#—", "—", "—", "请在上方输入文字，预览会自动生成", ""]);
  // Keys typed within the pause, all inside one turn of the page so that no timer can fire between
  // them: each key puts the pending render off (one timer stays pending, none is sent), and the
  // pause after the last key sends one render.
  const typing = await program.exec(`const e = document.getElementById("pngTexts");
    const out = [];
    for (const v of arguments[0]) {
      e.value = v;
      e.dispatchEvent(new Event("input", { bubbles: true }));
      out.push([window.__timers.size, window.__sent.filter((s) => s.cmd === "png_render").length]);
    }
    return out`, ["a", "ab", "ab\n", "ab\n\ncd"]);
  assert.deepEqual(typing, typing.map(() => [typing[0][0], before]), "one pending render while typing, none sent");
  await settled();
  const after = await renders();
  assert.equal(after.length, before + 1, "typing fast gives one render");
  assert.deepEqual(after.slice(-1)[0].texts, ["ab", "", "cd"]);
});

test("themes: search, choosing a cell or an effect, and the random pick", async () => {
  const themes = await program.exec(`return quarmel.invoke("png_list_themes")`);
  await set("pngSearch", "no-such-theme-zz");
  assert.ok(await until(program, `!document.getElementById("pngEmpty").hidden`));
  assert.equal(await program.exec(`return document.querySelectorAll("#pngGrid .png-cell:not([hidden])").length`), 0);
  await set("pngSearch", `  ${themes[4].name.toUpperCase()} `);
  assert.ok(await until(program, `document.getElementById("pngEmpty").hidden`));
  const visible = await program.exec(`return Array.from(document.querySelectorAll("#pngGrid .png-cell:not([hidden])"), (c) => c.dataset.id)`);
  assert.ok(visible.includes("5"));
  await press('#pngGrid .png-cell[data-id="5"]');
  await press('#pngEffects .png-chip[data-v="neon"]');
  await settled();
  let req = await lastRender();
  assert.deepEqual([req.theme, req.effect], ["5", "neon"]);
  assert.equal(await text("pngPiFx"), "neon");
  assert.equal(await text("pngPiId"), "#5");
  await set("pngSearch", "");

  for (let i = 0; i < 5; ++i) {
    const current = (await lastRender()).theme;
    await press("#pngRandom");
    await settled();
    req = await lastRender();
    assert.notEqual(req.theme, current);
    assert.deepEqual(await program.exec(`return Array.from(document.querySelectorAll("#pngGrid .png-cell.on"), (c) => c.dataset.id)`),
      [req.theme]);
  }

  // A new visit starts again from theme 1 and the theme's own effect.
  await click(program, '.nav-item[data-page="run-log"]');
  await openPage();
  await settled();
  req = await lastRender();
  assert.deepEqual([req.theme, req.effect, req.bgWidth], ["1", "", 0]);
  assert.equal(await program.exec(`return document.querySelector("#pngEffects .png-chip.on").dataset.v`), "");
});

test("saving the watermark asks for the suggested name and writes the full-size file", async () => {
  const target = join(home.dir, "mark.png");
  await set("pngTexts", "");
  await settled();  // an answer still in flight from the last test must not clear the message
  await press("#pngSave");
  assert.ok(await until(program, `document.getElementById("pngMsg").textContent === "请先输入文字"`));
  await set("pngTexts", "Hello\nPNG");
  await set("pngWidth", "640");
  await set("pngHeight", "360");
  await settled();

  await program.exec(`return quarmel.automation.answerDialog(null)`);
  const cancelled = await dialogCount(program);
  await press("#pngSave");
  await dialogAnswered(program, cancelled);
  assert.equal((await sent("png_save")).length, 0, "a cancelled dialog saves nothing");

  await program.exec(`return quarmel.automation.answerDialog(arguments[0])`, target);
  await press("#pngSave");
  assert.ok(await until(program, `document.getElementById("pngMsg").textContent.startsWith("已保存")`));
  assert.equal(await text("pngMsg"), "已保存水印（640×360）");
  assert.deepEqual(await lastLine(), ["文字PNG", "ok", `已保存水印 PNG 640×360 → ${target}`]);
  const expected = { ...BASE, texts: ["Hello", "PNG"], width: 640, height: 360, scale: 1 };
  assert.deepEqual(await sent("png_suggest_name"), [{ req: expected }, { req: expected }]);
  assert.deepEqual(await sent("png_save"), [{ req: expected, path: target }]);
  const dialogs = await program.exec(`return quarmel.automation.dialogsShown()`);
  assert.deepEqual(dialogs.slice(-1), [{ kind: "save",
    options: { title: "保存水印 PNG（透明底）", defaultPath: "quilloxa_1_auto.png", filters: PNG_FILTER } }]);
  assert.deepEqual(pngSize(target), [640, 360]);
  assert.deepEqual(await program.exec(`const b = document.getElementById("pngSave"); return [b.disabled, b.textContent]`),
    [false, "💾 保存 PNG"]);

  const missing = join(home.dir, "no-such-folder", "x.png");
  await program.exec(`return quarmel.automation.answerDialog(arguments[0])`, missing);
  await press("#pngSave");
  assert.ok(await until(program, `document.getElementById("pngMsg").textContent.startsWith("保存失败")`));
  assert.match(await text("pngMsg"), /^保存失败：写入文件失败: .+ \(os error 2\)$/);
  assert.deepEqual((await lastLine()).slice(0, 2), ["文字PNG", "error"]);
  assert.equal(existsSync(missing), false);
});

test("a background picture limits the canvas, and the composite keeps the watermark at its size, centred", async () => {
  // A file that is not a picture is refused.
  const drop = (type) => program.exec(`
    let file;
    if (arguments[0] === "image/png") {
      const c = document.createElement("canvas");
      c.width = 800;
      c.height = 600;
      const ctx = c.getContext("2d");
      ctx.fillStyle = "rgb(10, 200, 30)";
      ctx.fillRect(0, 0, 800, 600);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      file = new File([blob], "背景.png", { type: "image/png" });
    } else {
      file = new File(["hello"], "notes.txt", { type: "text/plain" });
    }
    const dt = new DataTransfer();
    dt.items.add(file);
    document.getElementById("pngStage").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    return 1;`, type);
  await drop("text/plain");
  assert.equal(await text("pngMsg"), "请选择图片文件（PNG / JPG / WebP 等）");

  await set("pngTexts", "Hi");
  await drop("image/png");
  assert.ok(await until(program, `document.getElementById("pngStage").classList.contains("has-bg")`));
  await settled();
  let req = await lastRender();
  assert.deepEqual([req.width, req.height, req.bgWidth, req.bgHeight], [800, 600, 800, 600]);
  assert.equal(await text("pngBgHint"), "背景图 800×600（背景.png）水印画布已设为该尺寸；若手动改大，会自动限制回 800×600 以内。");
  assert.deepEqual(await program.exec(`return ["pngBgClear", "pngBgExportWrap", "pngBgHint", "pngBgImg"]
    .map((id) => document.getElementById(id).hidden)`), [false, false, false, false]);

  await set("pngWidth", "1920");
  await settled();
  req = await lastRender();
  assert.deepEqual([req.width, req.bgWidth], [1920, 800]);
  assert.equal(await text("pngSizeBadge"), "800 × 600 · 横版");
  assert.match(await text("pngPiMeta"), /画布 800×600 · 已限制在背景图 800×600 内/);

  await set("pngWidth", "400");
  await set("pngHeight", "300");
  await program.exec(`document.getElementById("pngBgExport").checked = true; return 1`);
  await settled();
  const target = join(home.dir, "composite.png");
  await program.exec(`return quarmel.automation.answerDialog(arguments[0])`, target);
  await press("#pngSave");
  assert.ok(await until(program, `document.getElementById("pngMsg").textContent.startsWith("已保存合成图")`));
  assert.equal(await text("pngMsg"), "已保存合成图（800×600）");
  assert.deepEqual(await lastLine(), ["文字PNG", "ok", `已保存合成图 → ${target}`]);
  const dialogs = await program.exec(`return quarmel.automation.dialogsShown()`);
  assert.equal(dialogs.slice(-1)[0].options.title, "保存合成图（背景 + 水印）");
  const [bytes] = (await sent("png_save_bytes")).slice(-1);
  assert.equal(bytes.path, target);
  assert.deepEqual(readFileSync(target), Buffer.from(bytes.data.split(",")[1], "base64"));
  assert.deepEqual(pngSize(target), [800, 600]);
  // Outside the centred 400 x 300 watermark only the background shows.
  const layout = await program.exec(`
    const img = new Image();
    img.src = arguments[0];
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let outside = 0, inside = 0;
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        const i = (y * c.width + x) * 4;
        const bg = d[i] === 10 && d[i + 1] === 200 && d[i + 2] === 30;
        if (x < 200 || x >= 600 || y < 150 || y >= 450) outside += !bg;
        else inside += !bg;
      }
    }
    return [outside, inside > 0];`, bytes.data);
  assert.deepEqual(layout, [0, true]);

  await press("#pngBgClear");
  await settled();
  req = await lastRender();
  assert.deepEqual([req.bgWidth, req.bgHeight], [0, 0]);
  assert.deepEqual(await program.exec(`return ["pngBgClear", "pngBgExportWrap", "pngBgHint"]
    .map((id) => document.getElementById(id).hidden).concat(document.getElementById("pngBgExport").checked)`),
  [true, true, true, false]);
});
