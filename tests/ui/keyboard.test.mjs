// Keyboard use of the real window: Tab reaches the sidebar entries, the settings entry and the
// text-PNG theme cards, each showing a focus mark; Enter and Space use them.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { KEY, click, press, openWindow, recordSentCommands, sentArgs, until } from "./framework-window.mjs";

let program, close;

before(async () => ({ program, close } = await openWindow()));

after(() => close?.());

// The focused element: its page, button id or theme id, and whether its focus mark shows.
const focused = () => program.exec(`const e = document.activeElement; const s = getComputedStyle(e);
  return { name: e.dataset.page || e.id || (e.dataset.id ? "theme " + e.dataset.id : e.tagName),
    mark: e.matches(":focus-visible") && s.outlineStyle === "solid" && parseFloat(s.outlineWidth) >= 2 }`);

test("Tab walks the sidebar and its bottom row with a focus mark; Space and Enter open pages", async () => {
  const entries = await program.exec(`return Array.from(document.querySelectorAll("#nav .nav-item"), (e) => e.dataset.page)`);
  assert.ok(entries.length >= 5, entries.join());
  const walk = [];
  for (let i = 0; i < entries.length + 3; i++) {
    await press(program, KEY.tab);
    walk.push(await focused());
  }
  assert.deepEqual(walk.map((f) => f.name), [...entries, "nav-collapse", "theme-toggle", "settings"]);
  assert.deepEqual(walk.filter((f) => !f.mark), [], "every stop shows the focus mark");

  await press(program, KEY.space);
  assert.ok(await until(program, `currentPageId === "settings"`));
  assert.equal((await focused()).name, "settings", "the focus stays on the entry");
  for (let i = 0; i < 3; i++) await press(program, KEY.shift, KEY.tab);
  assert.equal((await focused()).name, entries.at(-1));
  await press(program, KEY.enter);
  assert.ok(await until(program, `currentPageId === ${JSON.stringify(entries.at(-1))}`));
});

test("theme cards follow the search box in Tab order; Enter and Space choose a theme", async () => {
  await click(program, '.nav-item[data-page="text-png"]');
  assert.ok(await until(program, `document.querySelectorAll("#pngGrid .png-cell").length > 0
    && (document.getElementById("pngPreview").getAttribute("src") || "").startsWith("data:image/png")`));
  await recordSentCommands(program);
  await program.exec(`const s = document.getElementById("pngSearch"); s.scrollIntoView({ block: "center" }); s.focus(); return 1`);
  await press(program, KEY.tab);
  assert.deepEqual(await focused(), { name: "theme 1", mark: true });
  await press(program, KEY.tab);
  assert.deepEqual(await focused(), { name: "theme 2", mark: true });

  const chosen = () => program.exec(`return Array.from(document.querySelectorAll("#pngGrid .png-cell.on"), (c) => c.dataset.id)`);
  const lastTheme = async () => (await sentArgs(program, "png_render")).map((a) => a.req.theme).at(-1);
  await press(program, KEY.enter);
  assert.deepEqual(await chosen(), ["2"]);
  assert.ok(await until(program, `window.__sent.some((s) => s.cmd === "png_render" && s.args.req.theme === "2")`));

  await press(program, KEY.tab);
  await press(program, KEY.space);
  assert.deepEqual(await chosen(), ["3"]);
  assert.ok(await until(program, `window.__sent.some((s) => s.cmd === "png_render" && s.args.req.theme === "3")`));
  assert.equal(await lastTheme(), "3");
  assert.equal((await focused()).name, "theme 3");
});
