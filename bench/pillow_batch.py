# Pillow peers of bench/bench_batch.sh: one image per thread, files written as JPEG quality 90.
# Usage: python3 pillow_batch.py MODE THREADS OUTDIR [W H] FILE...
#   resize W H        Lanczos to exactly W x H from the full decode
#   resize-draft W H  the same after draft mode (the JPEG decoded at a reduced size)
#   rot90grey         grey, then turned 90 degrees clockwise
#   strip             opened and saved again (no metadata kept)
#   rotate30          30 degrees clockwise, nearest neighbour, enlarged canvas, white corners
#   emboss            ImageFilter.EMBOSS
import sys
from concurrent.futures import ThreadPoolExecutor
from PIL import Image, ImageFilter

mode, threads, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rest = sys.argv[4:]
size = None
if mode.startswith("resize"):
    size, rest = (int(rest[0]), int(rest[1])), rest[2:]


def one(item):
    i, path = item
    with Image.open(path) as im:
        if mode == "resize-draft":
            im.draft("RGB", size)
        if mode.startswith("resize"):
            out = im.resize(size, Image.LANCZOS)
        elif mode == "rot90grey":
            out = im.convert("L").transpose(Image.Transpose.ROTATE_270)
        elif mode == "strip":
            out = im
        elif mode == "rotate30":
            out = im.rotate(-30, resample=Image.NEAREST, expand=True, fillcolor="white")
        elif mode == "emboss":
            out = im.filter(ImageFilter.EMBOSS)
        else:
            raise SystemExit("unknown mode " + mode)
        out.save(f"{outdir}/{i}.jpg", quality=90)


with ThreadPoolExecutor(threads) as pool:
    list(pool.map(one, enumerate(rest)))
