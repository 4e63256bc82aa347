// The video-frames page in the real window: its refusal, the record it sends, and a real run with
// Debian's ffmpeg on a video the test makes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { openWindow, lastLine as lastLineOf, click, type, until, sentArgs } from "./framework-window.mjs";

let home, program, close;
before(async () => ({ home, program, close } = await openWindow({ record: "sent" })));
after(() => close?.());

const lastLine = () => lastLineOf(program);

test("video-shot refuses empty folders, sends its record, and grabs a frame", async () => {
  const videos = join(home.dir, "videos"), pictures = join(home.dir, "pictures");
  mkdirSync(videos, { recursive: true });
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "2",
    "-pix_fmt", "yuv420p", join(videos, "clip.mp4")]);

  await click(program, '.nav-item[data-page="video-shot"]');
  assert.ok(await until(program, `currentPageId === "video-shot" && document.querySelector("#run-btn")`));
  assert.equal(await program.exec(`return document.querySelector('[name="mode"]:checked').value`), "interval");
  await type(program, "#f-videoDir", videos);
  await click(program, "#run-btn");
  assert.deepEqual(await lastLine(), ["视频截图", "error", "视频目录 / 保存目录不能为空"]);
  assert.deepEqual(await sentArgs(program, "task_video_shot"), []);

  await type(program, "#f-saveDir", pictures);
  await type(program, "#f-intervalSec", "0");
  await type(program, "#f-atSec", "1.5");
  await click(program, '[name="mode"][value="at"]');
  await program.exec(`window.__done = null; quarmel.listen("task_done", (e) => { window.__done = e.payload; }); return 1`);
  await click(program, "#run-btn");
  assert.ok(await until(program, `window.__done && window.__done.taskId === "video-shot"`));
  assert.equal(await program.exec(`return window.__done.ok`), true);
  assert.deepEqual(await sentArgs(program, "task_video_shot"), [{
    taskId: "video-shot",
    args: { videoDir: videos, saveDir: pictures, mode: "at", intervalSec: 3, atSec: 1.5 },
  }]);
  assert.deepEqual(await lastLine(), ["视频截图", "info", "截取图片完毕，成功 1 个视频"]);
  assert.ok(existsSync(join(pictures, "clip.jpg")));
});
