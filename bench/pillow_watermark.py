# The Pillow peer of bench/bench_watermark.sh, and the maker of its foregrounds.
# Usage:
#   python3 pillow_watermark.py make DIR COUNT
#       COUNT logo-like PNG foregrounds (RGBA, soft edges, 360x120 up to 560x200) in DIR
#   python3 pillow_watermark.py run FGDIR BGDIR OUTDIR PER_FOREGROUND POSITION TRANSPARENCY QUALITY
#       the watermark-fission work, one picture at a time in one process: each foreground in
#       name order, faded once, laid at its keypad place over PER_FOREGROUND backgrounds drawn
#       without repeat, saved as JPEG at the quality
#   python3 pillow_watermark.py floor BGDIR OUTDIR QUALITY
#       Pillow's own decode+encode of every background at the quality, nothing drawn
import os
import random
import sys
from PIL import Image, ImageDraw


def make(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        w, h = 360 + 40 * (i % 6), 120 + 16 * (i % 6)
        logo = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        draw = ImageDraw.Draw(logo)
        draw.rounded_rectangle((4, 4, w - 5, h - 5), radius=h // 4, fill=(20, 40 + 30 * i % 200, 160, 150))
        draw.ellipse((h // 6, h // 6, h - h // 6, h - h // 6), fill=(250, 250, 250, 235))
        for k in range(5):
            x = h + k * (w - h - 10) // 5
            draw.rectangle((x, h // 3, x + (w - h) // 7, 2 * h // 3), fill=(255, 220, 40, 255 - 30 * k))
        logo.save(os.path.join(folder, f"logo_{i:02d}.png"))


def keypad(code, cw, ch, w, h):
    col = {"7": 0, "4": 0, "1": 0, "8": 1, "2": 1, "9": 2, "6": 2, "3": 2}.get(code.strip(), 1)
    row = {"7": 0, "8": 0, "9": 0, "4": 1, "6": 1, "1": 2, "2": 2, "3": 2}.get(code.strip(), 1)
    x = [1, int(cw / 2) - int(w / 2), cw - w][col]
    y = [1, int(ch / 2) - int(h / 2), ch - h][row]
    return max(x, 0), max(y, 0)


def run(fg_dir, bg_dir, out_dir, per_foreground, position, transparency, quality):
    t = min(transparency, 100)
    pool = sorted(os.listdir(bg_dir))
    number = 0
    for fg_name in sorted(os.listdir(fg_dir)):
        fg = Image.open(os.path.join(fg_dir, fg_name)).convert("RGBA")
        if t > 0:
            fg.putalpha(fg.getchannel("A").point(lambda a: (a * (100 - t) + 50) // 100))
        for _ in range(per_foreground):
            if not pool:
                break
            bg_name = pool.pop(random.randrange(len(pool)))
            picture = Image.open(os.path.join(bg_dir, bg_name))
            picture.load()
            if picture.mode != "RGB":
                picture = picture.convert("RGB")
            picture.paste(fg, keypad(position, picture.width, picture.height, fg.width, fg.height), fg)
            number += 1
            stem = os.path.splitext(fg_name)[0]
            name = f"{number}_{stem}_{os.path.splitext(bg_name)[0]}.jpg"
            picture.save(os.path.join(out_dir, name), quality=quality)


def floor(bg_dir, out_dir, quality):
    for bg_name in sorted(os.listdir(bg_dir)):
        picture = Image.open(os.path.join(bg_dir, bg_name))
        picture.load()
        picture.save(os.path.join(out_dir, bg_name), quality=quality)


if sys.argv[1] == "make":
    make(sys.argv[2], int(sys.argv[3]))
elif sys.argv[1] == "run":
    run(*sys.argv[2:5], int(sys.argv[5]), sys.argv[6], int(sys.argv[7]), int(sys.argv[8]))
elif sys.argv[1] == "floor":
    floor(sys.argv[2], sys.argv[3], int(sys.argv[4]))
else:
    raise SystemExit("unknown mode " + sys.argv[1])
