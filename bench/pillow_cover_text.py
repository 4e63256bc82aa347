# The Pillow peer of bench/bench_cover_text.sh, and the maker of its pictures and titles.
# Usage:
#   python3 pillow_cover_text.py make DIR COUNT
#       COUNT photo-like JPEGs in DIR/bg (half 1920x1080, half 1080x1920) and COUNT titles in
#       DIR/titles.txt
#   python3 pillow_cover_text.py run FONT BGDIR TITLES OUTDIR
#       the cover-text work, one picture at a time in one process: each title wrapped by 8
#       characters (a shorter last line centred), the largest size from 12 up to 300 whose
#       block fits 64 % of the picture, white text with a black 4-pixel stroke drawn by
#       ImageDraw on a transparent layer, pasted through its alpha, saved as JPEG quality 90
#       (Pillow's size is the em, the task's the line height: the same search, not the same pixels)
import os
import sys
from PIL import Image, ImageDraw, ImageFont

PER_LINE = 8
SHARE = 0.64
STROKE = 4
WORDS = "春眠不觉晓处处闻啼鸟夜来风雨声花落知多少床前明月光疑是地上霜举头望山低故乡白日依尽黄河入海流欲穷千里目更上一层楼"


def make(folder, count):
    os.makedirs(os.path.join(folder, "bg"), exist_ok=True)
    with open(os.path.join(folder, "titles.txt"), "w", encoding="utf-8") as titles:
        for i in range(count):
            n = 6 + (i * 7) % 13
            start = (i * 11) % len(WORDS)
            titles.write("".join(WORDS[(start + k) % len(WORDS)] for k in range(n)) + "\n")
    for i in range(count):
        size = (1920, 1080) if i % 2 == 0 else (1080, 1920)
        noise = Image.effect_noise(size, 40 + i % 20).convert("L")
        across = Image.linear_gradient("L").resize(size)
        down = across.rotate(90 + 30 * (i % 5)).resize(size)
        picture = Image.merge("RGB", (across, noise, down))
        picture.save(os.path.join(folder, "bg", f"bg_{i:03d}.jpg"), quality=90)


def wrap(text, n):
    chars = [c for c in text if ord(c) > 0x1F and not 0x7F <= ord(c) <= 0x9F]
    lines = ["".join(chars[k : k + n]) for k in range(0, len(chars), n)]
    if lines and len(lines[-1]) < n:
        lines[-1] = " " * ((n - len(lines[-1])) // 2) + lines[-1]
    return lines


def face_index(path):
    for index in range(16):
        if ImageFont.truetype(path, 12, index=index).getname()[0] == "Noto Sans CJK SC":
            return index
    return 0


def run(font_path, bg_dir, titles_path, out_dir):
    index = face_index(font_path)
    fonts = {}

    def font(size):
        if size not in fonts:
            fonts[size] = ImageFont.truetype(font_path, size, index=index)
        return fonts[size]

    # Advances grow with the size: each line is measured once, at a large size, and scaled.
    reference = 1000

    def block(widths, size):
        return max(widths) * size / reference, size * len(widths)

    backgrounds = sorted(os.listdir(bg_dir))
    with open(titles_path, encoding="utf-8") as f:
        titles = [line.strip() for line in f if line.strip()]
    for i, title in enumerate(titles):
        picture = Image.open(os.path.join(bg_dir, backgrounds[i % len(backgrounds)]))
        picture.load()
        if picture.mode != "RGB":
            picture = picture.convert("RGB")
        lines = wrap(title, PER_LINE)
        widths = [font(reference).getlength(line) for line in lines]
        width, height = picture.size
        best = 12
        for size in range(12, 301):
            w, h = block(widths, size)
            if w > SHARE * width or h > SHARE * height:
                break
            best = size
        w, h = block(widths, best)
        layer = Image.new("RGBA", (int(w) + 2 * STROKE + 2, int(h) + 2 * STROKE + best // 2), (0, 0, 0, 0))
        draw = ImageDraw.Draw(layer)
        for k, line in enumerate(lines):
            draw.text((STROKE, STROKE + k * best), line, font=font(best), fill=(255, 255, 255, 255),
                      stroke_width=STROKE, stroke_fill=(0, 0, 0, 255))
        x = max(1, int((width - w) / 2)) - STROKE
        y = max(1, int((height - h) / 2)) - STROKE
        picture.paste(layer, (x, y), layer)
        picture.save(os.path.join(out_dir, f"{i:03d}.jpg"), quality=90)


if sys.argv[1] == "make":
    make(sys.argv[2], int(sys.argv[3]))
elif sys.argv[1] == "run":
    run(*sys.argv[2:6])
else:
    raise SystemExit("unknown mode " + sys.argv[1])
