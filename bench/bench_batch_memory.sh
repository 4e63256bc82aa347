#!/usr/bin/env bash
# The batch tasks' peak memory against their budget, on heavy pictures: the peak resident size of
# the driver doing each run, less that of the same run on one 8x8 picture, beside the budget set
# through QUARMEL_MEMORY_BUDGET (2 GiB unless BUDGET says otherwise).
#   bash bench/bench_batch_memory.sh DRIVER [DRIVER_BEFORE]
# Pictures: photo-like 4000x3000 and 6000x4000 (bench/photo_like.h) as lossy WebP (quality 80,
# Pillow) and a 4000x3000 GIF of 256 colours. Needs python3-pil; corpus_tool beside the driver's
# build (build/bench/corpus_tool).
set -euo pipefail
after=$1 before=${2:-}
budget=${BUDGET:-2G}
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus_tool="$(dirname "$after")/../../bench/corpus_tool"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "making pictures..."
"$corpus_tool" make "$work/j12" 12 4000 3000 >/dev/null
"$corpus_tool" make "$work/j8" 8 6000 4000 >/dev/null
"$corpus_tool" make "$work/j1" 1 8 8 >/dev/null
/usr/bin/python3 - "$work" <<'PY'
import sys, os
from PIL import Image
w = sys.argv[1]
for name, n in [("j12", 12), ("j8", 8), ("j1", 1)]:
    os.makedirs(f"{w}/{name}-webp", exist_ok=True)
    for i in range(n):
        Image.open(f"{w}/{name}/photo_{i}.jpg").save(f"{w}/{name}-webp/photo_{i}.webp", quality=80)
os.makedirs(f"{w}/gif1", exist_ok=True)
os.makedirs(f"{w}/gif0", exist_ok=True)
Image.open(f"{w}/j12/photo_0.jpg").quantize(256).save(f"{w}/gif1/photo.gif")
Image.open(f"{w}/j1/photo_0.jpg").quantize(256).save(f"{w}/gif0/photo.gif")
PY
home="$work/home"
mkdir -p "$home"
# peak_kib DRIVER THREADS SRC REQUEST...: the driver's peak resident size over fresh copies of SRC
peak_kib() {
  local driver=$1 threads=$2 src=$3
  shift 3
  rm -rf "$work/run" "$work/out" && cp -r "$src" "$work/run" && mkdir -p "$work/out"
  {
    echo "{\"id\":1,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"threadCount\":$threads}}}"
    local r
    for r in "$@"; do sed "s|SRC|$work/run|g; s|OUT|$work/out|g" <<<"$r"; done
  } >"$work/requests"
  env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QUARMEL_MEMORY_BUDGET="$budget" \
    /usr/bin/time -f %M -o "$work/peak" "$driver" <"$work/requests" >"$work/log"
  grep -q '"ok":true' <(grep task_done "$work/log") || echo "  (a run failed: $(grep -o '"msg":"[^"]*"' "$work/log" | tail -1))" >&2
  cat "$work/peak"
}
all() {  # the all-in-one task's request: all ID KEY=VALUE...
  local rec="{\"srcDir\":\"SRC\",\"saveDir\":\"OUT\",\"recursive\":false,\"overwrite\":true,\"rotateEnabled\":false,\"rotateDegrees\":0,\"rotateAutoResize\":true,\"resizeEnabled\":false,\"resizeW\":0,\"resizeH\":0,\"grayscale\":false,\"mirrorX\":false,\"mirrorY\":false,\"invert\":false,\"emboss\":false,\"spotEnabled\":false,\"spotPath\":\"\",\"spotTransparency\":0,\"quality\":90}"
  local kv
  for kv in "${@:2}"; do rec=$(sed "s|\"${kv%%=*}\":[^,}]*|\"${kv%%=*}\":${kv#*=}|" <<<"$rec"); done
  echo "{\"id\":$1,\"cmd\":\"task_process_all\",\"args\":{\"taskId\":\"t$1\",\"args\":$rec}}"
}
strip='{"id":2,"cmd":"task_strip","args":{"taskId":"s","args":{"srcDir":"SRC","saveDir":"OUT","recursive":false,"overwrite":true,"quality":90}}}'
repair='{"id":2,"cmd":"task_repair","args":{"taskId":"r","args":{"srcDir":"SRC","recursive":false}}}'
resize='{"id":2,"cmd":"task_resize","args":{"taskId":"z","args":{"srcDir":"SRC","saveDir":"OUT","width":3000,"height":2000,"quality":90}}}'
# case NAME THREADS SRC TINY REQUEST...
cases=(
  "all-in-one invert, one 4000x3000 WebP|1|j12-webp/photo_0.webp|$(all 2 invert=true)"
  "all-in-one invert, 12 4000x3000 WebP|16|j12-webp|$(all 2 invert=true)"
  "two all-in-one runs at once, 12 WebP each|16|j12-webp|$(all 2 invert=true)|$(all 3 invert=true)"
  "strip in place, 12 4000x3000 WebP|16|j12-webp|$strip"
  "repair, 8 6000x4000 WebP|8|j8-webp|$repair"
  "resize to 3000x2000, 8 6000x4000 WebP|8|j8-webp|$resize"
  "all-in-one emboss, one 4000x3000 GIF|1|gif1|$(all 2 emboss=true)"
  "all-in-one rotate 30, 12 4000x3000 JPEG|16|j12|$(all 2 rotateEnabled=true rotateDegrees=30 overwrite=false)"
)
echo "budget $budget, $(nproc) cores, load before: $(uptime | sed 's/.*load average: //')"
printf '%-44s %14s %14s\n' "run" "after (MiB)" "${before:+before (MiB)}"
for c in "${cases[@]}"; do
  IFS='|' read -r name threads src rest <<<"$c"
  IFS='|' read -ra requests <<<"$rest"
  single=$work/single && rm -rf "$single" && mkdir -p "$single"
  if [[ -f "$work/$src" ]]; then cp "$work/$src" "$single/" && src_dir=$single; else src_dir=$work/$src; fi
  case $src in gif*) tiny=$work/gif0 ;; *webp*) tiny=$work/j1-webp ;; *) tiny=$work/j1 ;; esac
  line=$(printf '%-44s' "$name")
  for d in "$after" ${before:+"$before"}; do
    base=$(peak_kib "$d" "$threads" "$tiny" "${requests[@]}")
    peak=$(peak_kib "$d" "$threads" "$src_dir" "${requests[@]}")
    line+=$(printf ' %14d' $(((peak - base) / 1024)))
  done
  echo "$line"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
