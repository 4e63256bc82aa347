#!/usr/bin/env bash
# The batch tasks' peak memory against their budget, on heavy pictures: the peak resident size of
# the driver doing each run, less that of the same run on one 8x8 picture, beside the budget set
# through QUARMEL_MEMORY_BUDGET (2 GiB unless BUDGET says otherwise; the runs of 16 workers over
# large JPEGs under 512 MiB and 1 GiB name their own).
#   bash bench/bench_batch_memory.sh DRIVER [DRIVER_BEFORE]
#   CASES   an extended regular expression: only the runs whose name and budget match it
# Pictures: photo-like 4000x3000 and 6000x4000 (bench/photo_like.h) as lossy WebP (quality 80,
# Pillow), a 4000x3000 GIF of 256 colours, and JPEGs (quality 90) of 8000x6000 and of a phone's
# 4032x3024. Needs python3-pil; corpus_tool beside the driver's build (build/bench/corpus_tool).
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
"$corpus_tool" make "$work/big16" 16 8000 6000 >/dev/null &
"$corpus_tool" make "$work/phone160" 160 4032 3024 >/dev/null &
wait
mkdir -p "$work/big8" && for i in 0 1 2 3 4 5 6 7; do ln "$work/big16/photo_$i.jpg" "$work/big8/"; done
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
# peak_kib DRIVER BUDGET THREADS SRC SRC2 REQUEST...: the driver's peak resident size over fresh
# copies of SRC; SRC2 is read where it is (by a run into a folder of its own, OUT2)
peak_kib() {
  local driver=$1 budget=$2 threads=$3 src=$4 src2=$5
  shift 5
  rm -rf "$work/run" "$work/out" "$work/out2" && cp -r "$src" "$work/run" && mkdir -p "$work/out" "$work/out2"
  {
    echo "{\"id\":1,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"threadCount\":$threads}}}"
    local r
    for r in "$@"; do sed "s|SRC2|$src2|g; s|SRC|$work/run|g; s|OUT2|$work/out2|g; s|OUT|$work/out|g" <<<"$r"; done
  } >"$work/requests"
  env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QUARMEL_MEMORY_BUDGET="$budget" \
    /usr/bin/time -f %M -o "$work/peak" "$driver" <"$work/requests" >"$work/log"
  grep -q '"ok":true' <(grep task_done "$work/log") || echo "  (a run failed: $(grep -o '"msg":"[^"]*"' "$work/log" | tail -1))" >&2
  cat "$work/peak"
}
all() {  # the all-in-one task's request: all ID KEY=VALUE... (srcDir=\"SRC2\" saveDir=\"OUT2\" for a second)
  local rec="{\"srcDir\":\"SRC\",\"saveDir\":\"OUT\",\"recursive\":false,\"overwrite\":true,\"rotateEnabled\":false,\"rotateDegrees\":0,\"rotateAutoResize\":true,\"resizeEnabled\":false,\"resizeW\":0,\"resizeH\":0,\"grayscale\":false,\"mirrorX\":false,\"mirrorY\":false,\"invert\":false,\"emboss\":false,\"spotEnabled\":false,\"spotPath\":\"\",\"spotTransparency\":0,\"quality\":90}"
  local kv
  for kv in "${@:2}"; do rec=$(sed "s|\"${kv%%=*}\":[^,}]*|\"${kv%%=*}\":${kv#*=}|" <<<"$rec"); done
  echo "{\"id\":$1,\"cmd\":\"task_process_all\",\"args\":{\"taskId\":\"t$1\",\"args\":$rec}}"
}
strip='{"id":2,"cmd":"task_strip","args":{"taskId":"s","args":{"srcDir":"SRC","saveDir":"OUT","recursive":false,"overwrite":true,"quality":90}}}'
repair='{"id":2,"cmd":"task_repair","args":{"taskId":"r","args":{"srcDir":"SRC","recursive":false}}}'
resize() {  # resize ID W H
  echo "{\"id\":$1,\"cmd\":\"task_resize\",\"args\":{\"taskId\":\"z$1\",\"args\":{\"srcDir\":\"SRC\",\"saveDir\":\"OUT\",\"width\":$2,\"height\":$3,\"quality\":90}}}"
}
second_run="$(all 3 invert=true overwrite=false srcDir='"SRC2"' saveDir='"OUT2"')"
# case NAME BUDGET THREADS SRC REQUEST... (BUDGET - for the default; a second run reads big8)
cases=(
  "all-in-one invert, one 4000x3000 WebP|-|1|j12-webp/photo_0.webp|$(all 2 invert=true)"
  "all-in-one invert, 12 4000x3000 WebP|-|16|j12-webp|$(all 2 invert=true)"
  "two all-in-one runs at once, 12 WebP each|-|16|j12-webp|$(all 2 invert=true)|$(all 3 invert=true)"
  "strip in place, 12 4000x3000 WebP|-|16|j12-webp|$strip"
  "repair, 8 6000x4000 WebP|-|8|j8-webp|$repair"
  "resize to 3000x2000, 8 6000x4000 WebP|-|8|j8-webp|$(resize 2 3000 2000)"
  "all-in-one emboss, one 4000x3000 GIF|-|1|gif1|$(all 2 emboss=true)"
  "all-in-one rotate 30, 12 4000x3000 JPEG|-|16|j12|$(all 2 rotateEnabled=true rotateDegrees=30 overwrite=false)"
  "resize 16 8000x6000 JPEG to 6000x4500|512M|16|big16|$(resize 2 6000 4500)"
  "resize 16 8000x6000 JPEG to 6000x4500|1G|16|big16|$(resize 2 6000 4500)"
  "resize 160 phone JPEG, invert 8 8000x6000|512M|16|phone160|$(resize 2 1920 1080)|$second_run"
  "resize 160 phone JPEG, invert 8 8000x6000|1G|16|phone160|$(resize 2 1920 1080)|$second_run"
)
echo "$(nproc) cores, load before: $(uptime | sed 's/.*load average: //')"
printf '%-44s %7s %14s %14s\n' "run" "budget" "after (MiB)" "${before:+before (MiB)}"
for c in "${cases[@]}"; do
  IFS='|' read -r name case_budget threads src rest <<<"$c"
  IFS='|' read -ra requests <<<"$rest"
  [[ $case_budget == - ]] && case_budget=$budget
  [[ -z ${CASES:-} || "$name $case_budget" =~ $CASES ]] || continue
  single=$work/single && rm -rf "$single" && mkdir -p "$single"
  if [[ -f "$work/$src" ]]; then cp "$work/$src" "$single/" && src_dir=$single; else src_dir=$work/$src; fi
  case $src in gif*) tiny=$work/gif0 ;; *webp*) tiny=$work/j1-webp ;; *) tiny=$work/j1 ;; esac
  line=$(printf '%-44s %7s' "$name" "$case_budget")
  for d in "$after" ${before:+"$before"}; do
    base=$(peak_kib "$d" "$case_budget" "$threads" "$tiny" "$work/j1" "${requests[@]}")
    peak=$(peak_kib "$d" "$case_budget" "$threads" "$src_dir" "$work/big8" "${requests[@]}")
    line+=$(printf ' %14d' $(((peak - base) / 1024)))
  done
  echo "$line"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
