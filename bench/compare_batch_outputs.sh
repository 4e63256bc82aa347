#!/usr/bin/env bash
# Runs the same batch tasks through two drivers over one set of pictures and compares every
# output byte for byte: for changes that should only make the tasks faster.
# Usage: bash bench/compare_batch_outputs.sh DRIVER_BEFORE DRIVER_AFTER
# Pictures (made once with Pillow, /usr/bin/python3): JPEG colour and grey, PNG RGB, RGBA and
# 16-bit, of sizes from 1x1 to 1500x1100 with sides that are and are not multiples of 8, 16, 64;
# then GIF, lossy and lossless WebP, TIFF, BMP, progressive JPEG, and JPEG, PNG, TIFF and WebP
# with an sRGB profile embedded through every batch task, each
# picture saved in its own format where the task does so (one worker, so that nothing but the code
# decides the bytes).
set -euo pipefail
before=$1 after=$2
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-compare.XXXXXX")"
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src"
/usr/bin/python3 - "$src" <<'PY'
import sys, random
from PIL import Image
out = sys.argv[1]
random.seed(7)
def photo(w, h, mode):
    im = Image.radial_gradient("L").resize((w, h)).convert("RGB")
    px = im.load()
    for _ in range(min(w * h // 4, 4000)):
        px[random.randrange(w), random.randrange(h)] = tuple(random.randrange(256) for _ in range(3))
    return im.convert(mode)
for w, h in [(1, 1), (2, 3), (65, 1), (1, 130), (257, 129), (640, 480), (1500, 1100), (1023, 769)]:
    photo(w, h, "RGB").save(f"{out}/c_{w}x{h}.jpg", quality=92)
    photo(w, h, "L").save(f"{out}/g_{w}x{h}.jpg", quality=92)
    photo(w, h, "RGB").save(f"{out}/p_{w}x{h}.png")
    a = photo(w, h, "RGBA")
    a.putalpha(Image.linear_gradient("L").resize((w, h)))
    a.save(f"{out}/a_{w}x{h}.png")
    photo(w, h, "L").convert("I").point(lambda v: v * 257).save(f"{out}/s_{w}x{h}.png")
PY
home="$work/home"
mkdir -p "$home/config" "$home/data"
drive() {  # drive DRIVER REQUEST-JSON
  env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" "$1" <<<"$2"
}
drive "$before" '{"id":1,"cmd":"save_settings","args":{"settings":{"threadCount":4}}}' >/dev/null
record() {  # record OUT KEY=VALUE...: the all-in-one task's arguments
  local rec="{\"srcDir\":\"$src\",\"saveDir\":\"$1\",\"recursive\":false,\"overwrite\":false,\"rotateEnabled\":false,\"rotateDegrees\":0,\"rotateAutoResize\":true,\"resizeEnabled\":false,\"resizeW\":0,\"resizeH\":0,\"grayscale\":false,\"mirrorX\":false,\"mirrorY\":false,\"invert\":false,\"emboss\":false,\"spotEnabled\":false,\"spotPath\":\"\",\"spotTransparency\":0,\"quality\":90}"
  local kv
  for kv in "${@:2}"; do rec=$(sed "s|\"${kv%%=*}\":[^,}]*|\"${kv%%=*}\":${kv#*=}|" <<<"$rec"); done
  echo "$rec"
}
cases=(
  "rotateEnabled=true rotateDegrees=30"
  "rotateEnabled=true rotateDegrees=-45.5 quality=75"
  "rotateEnabled=true rotateDegrees=30 rotateAutoResize=false"
  "rotateEnabled=true rotateDegrees=90 rotateAutoResize=false"
  "rotateEnabled=true rotateDegrees=200 mirrorX=true"
  "rotateEnabled=true rotateDegrees=30 mirrorY=true invert=true"
  "rotateEnabled=true rotateDegrees=90 grayscale=true mirrorX=true"
  "rotateEnabled=true rotateDegrees=-10 grayscale=true"
  "resizeEnabled=true resizeW=300 resizeH=200 grayscale=true"
  "rotateEnabled=true rotateDegrees=180 resizeEnabled=true resizeW=90 resizeH=700 invert=true"
  "grayscale=true mirrorY=true"
  "emboss=true"
  "emboss=true rotateEnabled=true rotateDegrees=15"
  "emboss=true grayscale=true invert=true"
  "emboss=true resizeEnabled=true resizeW=300 resizeH=200"
  "rotateEnabled=true rotateDegrees=30 spotEnabled=true spotPath=\"$src/a_257x129.png\" spotTransparency=40"
  "grayscale=true emboss=true spotEnabled=true spotPath=\"$src/p_65x1.png\" spotTransparency=0"
)
failed=0
for c in "${cases[@]}"; do
  read -ra kvs <<<"$c"
  for side in before after; do
    rm -rf "$work/$side" && mkdir -p "$work/$side"
    driver=$before && [[ $side == after ]] && driver=$after
    drive "$driver" "{\"id\":1,\"cmd\":\"task_process_all\",\"args\":{\"taskId\":\"c\",\"args\":$(record "$work/$side" "${kvs[@]}")}}" >"$work/$side.log"
  done
  n=$(find "$work/before" -type f | wc -l)
  if diff -r "$work/before" "$work/after" >/dev/null && ((n > 0)); then
    echo "same    $n files: $c"
  else
    echo "DIFFER  $c"
    diff -rq "$work/before" "$work/after" | head -5 || true
    failed=1
  fi
done
# Every format through every task, in place where the task writes in place.
mixed="$work/mixed"
mkdir -p "$mixed"
/usr/bin/python3 - "$mixed" <<'PY'
import sys, random
from PIL import Image
out = sys.argv[1]
from PIL import ImageCms
random.seed(11)
for w, h in [(3, 2), (257, 129), (640, 480)]:
    im = Image.radial_gradient("L").resize((w, h)).convert("RGB")
    px = im.load()
    for _ in range(min(w * h // 4, 4000)):
        px[random.randrange(w), random.randrange(h)] = tuple(random.randrange(256) for _ in range(3))
    im.save(f"{out}/m_{w}x{h}.gif")
    im.save(f"{out}/l_{w}x{h}.webp", quality=80)
    im.save(f"{out}/x_{w}x{h}.webp", lossless=True)
    im.save(f"{out}/t_{w}x{h}.tif")
    im.save(f"{out}/b_{w}x{h}.bmp")
    im.save(f"{out}/r_{w}x{h}.jpg", quality=90, progressive=True)
    # The same with an sRGB profile embedded, which converts nothing.
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    im.save(f"{out}/cj_{w}x{h}.jpg", quality=90, icc_profile=srgb)
    im.save(f"{out}/cp_{w}x{h}.png", icc_profile=srgb)
    im.save(f"{out}/ct_{w}x{h}.tif", icc_profile=srgb)
    im.save(f"{out}/cw_{w}x{h}.webp", lossless=True, icc_profile=srgb)
PY
drive "$before" '{"id":1,"cmd":"save_settings","args":{"settings":{"threadCount":1}}}' >/dev/null
tasks=(
  "task_strip {\"srcDir\":\"SRC\",\"saveDir\":\"OUT\",\"recursive\":false,\"overwrite\":false,\"quality\":85}"
  "task_strip {\"srcDir\":\"SRC\",\"saveDir\":\"OUT\",\"recursive\":false,\"overwrite\":true,\"quality\":85}"
  "task_repair {\"srcDir\":\"SRC\",\"recursive\":false}"
  "task_resize {\"srcDir\":\"SRC\",\"saveDir\":\"OUT\",\"width\":200,\"height\":150,\"quality\":90}"
  "task_process_all $(record OUT overwrite=true emboss=true | sed "s|$src|SRC|")"
  "task_process_all $(record OUT overwrite=true invert=true grayscale=true | sed "s|$src|SRC|")"
  "task_process_all $(record OUT rotateEnabled=true rotateDegrees=30 resizeEnabled=true resizeW=300 resizeH=200 | sed "s|$src|SRC|")"
)
for t in "${tasks[@]}"; do
  cmd=${t%% *} args=${t#* }
  for side in before after; do
    rm -rf "$work/$side" "$work/$side-src" && mkdir -p "$work/$side" && cp -r "$mixed" "$work/$side-src"
    driver=$before && [[ $side == after ]] && driver=$after
    a=$(sed "s|SRC|$work/$side-src|; s|OUT|$work/$side|" <<<"$args")
    drive "$driver" "{\"id\":1,\"cmd\":\"$cmd\",\"args\":{\"taskId\":\"c\",\"args\":$a}}" >"$work/$side.log"
  done
  n=$(find "$work/before" "$work/before-src" -type f | wc -l)
  if diff -r "$work/before" "$work/after" >/dev/null && diff -r "$work/before-src" "$work/after-src" >/dev/null; then
    echo "same    $n files: $cmd $args"
  else
    echo "DIFFER  $cmd $args"
    diff -rq "$work/before" "$work/after" | head -5 || true
    diff -rq "$work/before-src" "$work/after-src" | head -5 || true
    failed=1
  fi
done
exit $failed
