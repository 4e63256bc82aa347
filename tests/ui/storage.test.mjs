// The page's local storage is kept between runs of the program.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { Program, freshHome } from "./webdriver.mjs";

const home = freshHome();
after(() => home.remove());

test("local storage written in one run is read back in the next", async () => {
  const first = await Program.start({ home });
  try {
    await first.exec(`localStorage.setItem("test:kept", "yes"); localStorage.setItem("test:text", '{"a":"中文"}'); return 1`);
  } finally {
    await first.close();
  }
  const second = await Program.start({ home });
  try {
    const kept = await second.exec(`return [localStorage.getItem("test:kept"), localStorage.getItem("test:text")]`);
    assert.deepEqual(kept, ["yes", '{"a":"中文"}']);
  } finally {
    await second.close();
  }
});
