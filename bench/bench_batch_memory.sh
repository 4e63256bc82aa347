#!/usr/bin/env bash
# The batch tasks' peak memory against their budget, on heavy pictures: the peak resident size of
# the driver doing each run, less that of the same run on one 8x8 picture, beside the budget set
# through QUARMEL_MEMORY_BUDGET (2 GiB unless BUDGET says otherwise; the runs of 16 workers over
# large and phone JPEGs name their own), and what the driver still holds once its runs have ended,
# less the same.
#   bash bench/bench_batch_memory.sh DRIVER [DRIVER_BEFORE]
#   CASES     an extended regular expression: only the runs whose name and budget match it
#   PICTURES  a folder to make the pictures in once and keep (a new one each time by default)
# Pictures: photo-like 4000x3000 and 6000x4000 (bench/photo_like.h) as lossy WebP (quality 80,
# Pillow), a 4000x3000 GIF of 256 colours, and JPEGs (quality 90) of 8000x6000 (8 MB, and 17 MB
# with a camera's grain) and of a phone's 4032x3024. Needs python3-pil; corpus_tool beside the driver's build (build/bench/corpus_tool).
set -euo pipefail
after=$1 before=${2:-}
budget=${BUDGET:-2G}
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus_tool="$(dirname "$after")/../../bench/corpus_tool"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT
pictures=${PICTURES:-$work}
echo "making pictures..."
"$corpus_tool" make "$pictures/j12" 12 4000 3000 >/dev/null
"$corpus_tool" make "$pictures/j8" 8 6000 4000 >/dev/null
"$corpus_tool" make "$pictures/j1" 1 8 8 >/dev/null
"$corpus_tool" make "$pictures/big16" 16 8000 6000 >/dev/null &
"$corpus_tool" make "$pictures/phone160" 160 4032 3024 >/dev/null &
"$corpus_tool" make "$pictures/grainy16" 16 8000 6000 --grain 16 >/dev/null &
wait
# links_of FOLDER COUNT FROM: a folder of COUNT links to FROM's photos (to its first alone with
# "first")
links_of() {
  mkdir -p "$pictures/$1"
  local i
  for ((i = 0; i < $2; i++)); do
    ln -f "$pictures/$3/photo_$([[ ${4:-} == first ]] && echo 0 || echo "$i").jpg" "$pictures/$1/photo_$i.jpg"
  done
}
links_of big8 8 big16
links_of big4 4 big16
links_of phone48 48 phone160
links_of phone16copies 16 phone160 first
/usr/bin/python3 - "$pictures" <<'PY'
import sys, os
from PIL import Image
w = sys.argv[1]
for name, n in [("j12", 12), ("j8", 8), ("j1", 1)]:
    os.makedirs(f"{w}/{name}-webp", exist_ok=True)
    for i in range(n):
        if not os.path.exists(f"{w}/{name}-webp/photo_{i}.webp"):
            Image.open(f"{w}/{name}/photo_{i}.jpg").save(f"{w}/{name}-webp/photo_{i}.webp", quality=80)
for gif, jpeg in [("gif1", "j12"), ("gif0", "j1")]:
    os.makedirs(f"{w}/{gif}", exist_ok=True)
    if not os.path.exists(f"{w}/{gif}/photo.gif"):
        Image.open(f"{w}/{jpeg}/photo_0.jpg").quantize(256).save(f"{w}/{gif}/photo.gif")
PY
home="$work/home"
mkdir -p "$home"
# measure DRIVER BUDGET THREADS SRC SRC2 REQUEST...: "PEAK AFTER", the driver's peak resident size
# over fresh copies of SRC and what it holds once its runs have ended (KiB); SRC2 is read where it
# is (by a run into a folder of its own, OUT2). A request "SLEEP S" waits S seconds before the next.
measure() {
  local driver=$1 budget=$2 threads=$3 src=$4 src2=$5
  shift 5
  rm -rf "$work/run" "$work/out" "$work/out2" "$work/in" && cp -r "$src" "$work/run" && mkdir -p "$work/out" "$work/out2"
  mkfifo "$work/in"
  env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QUARMEL_MEMORY_BUDGET="$budget" \
    /usr/bin/time -f %M -o "$work/peak" "$driver" <"$work/in" >"$work/log" &
  local timed=$! tasks=0 r
  exec 3>"$work/in"
  echo "{\"id\":1,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"threadCount\":$threads}}}" >&3
  for r in "$@"; do
    if [[ $r == SLEEP* ]]; then sleep "${r#SLEEP }" && continue; fi
    sed "s|SRC2|$src2|g; s|SRC|$work/run|g; s|OUT2|$work/out2|g; s|OUT|$work/out|g" <<<"$r" >&3
    tasks=$((tasks + 1))
  done
  while (($(grep -c task_done "$work/log" || true) < tasks)); do sleep 0.05; done
  # The workers' threads end just after their task: what stays after that is what a window keeps.
  sleep 0.5
  local after
  after=$(awk '/^VmRSS/ {print $2}' "/proc/$(pgrep -P "$timed")/status")
  exec 3>&-
  wait "$timed"
  grep task_done "$work/log" | grep -qv '"ok":true' && echo "  (a run failed: $(grep -o '"msg":"[^"]*"' "$work/log" | tail -1))" >&2
  echo "$(cat "$work/peak") $after"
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
# case NAME BUDGET THREADS SRC SRC2 REQUEST... (BUDGET - for the default; SRC2 - for none)
cases=(
  "all-in-one invert, one 4000x3000 WebP|-|1|j12-webp/photo_0.webp|-|$(all 2 invert=true)"
  "all-in-one invert, 12 4000x3000 WebP|-|16|j12-webp|-|$(all 2 invert=true)"
  "two all-in-one runs at once, 12 WebP each|-|16|j12-webp|-|$(all 2 invert=true)|$(all 3 invert=true)"
  "strip in place, 12 4000x3000 WebP|-|16|j12-webp|-|$strip"
  "repair, 8 6000x4000 WebP|-|8|j8-webp|-|$repair"
  "resize to 3000x2000, 8 6000x4000 WebP|-|8|j8-webp|-|$(resize 2 3000 2000)"
  "all-in-one emboss, one 4000x3000 GIF|-|1|gif1|-|$(all 2 emboss=true)"
  "all-in-one rotate 30, 12 4000x3000 JPEG|-|16|j12|-|$(all 2 rotateEnabled=true rotateDegrees=30 overwrite=false)"
  "resize 16 8000x6000 JPEG to 6000x4500|512M|16|big16|-|$(resize 2 6000 4500)"
  "resize 16 8000x6000 JPEG to 6000x4500|1G|16|big16|-|$(resize 2 6000 4500)"
  "resize 16 grainy 8000x6000 (17 MB) to 6000x4500|512M|16|grainy16|-|$(resize 2 6000 4500)"
  "resize 160 phone JPEG, invert 8 8000x6000|512M|16|phone160|big8|$(resize 2 1920 1080)|$second_run"
  "resize 160 phone JPEG, invert 8 8000x6000|1G|16|phone160|big8|$(resize 2 1920 1080)|$second_run"
  "resize 16 copies of a phone JPEG to 1920x1080|128M|16|phone16copies|-|$(resize 2 1920 1080)"
  "resize 48 phone JPEG to 1920x1080|256M|16|phone48|-|$(resize 2 1920 1080)"
  "resize 48 phone, 1 s later invert 4 8000x6000|256M|16|phone48|big4|$(resize 2 1920 1080)|SLEEP 1|$second_run"
)
echo "$(nproc) cores, load before: $(uptime | sed 's/.*load average: //')"
echo "MiB above the same run over one 8x8 picture: the peak, and what the driver holds once its runs have ended"
printf '%-48s %7s %16s %16s\n' "run" "budget" "peak / held" "${before:+before}"
for c in "${cases[@]}"; do
  IFS='|' read -r name case_budget threads src src2 rest <<<"$c"
  IFS='|' read -ra requests <<<"$rest"
  [[ $case_budget == - ]] && case_budget=$budget
  [[ -z ${CASES:-} || "$name $case_budget" =~ $CASES ]] || continue
  single=$work/single && rm -rf "$single" && mkdir -p "$single"
  if [[ -f "$pictures/$src" ]]; then cp "$pictures/$src" "$single/" && src_dir=$single; else src_dir=$pictures/$src; fi
  case $src in gif*) tiny=$pictures/gif0 ;; *webp*) tiny=$pictures/j1-webp ;; *) tiny=$pictures/j1 ;; esac
  line=$(printf '%-48s %7s' "$name" "$case_budget")
  for d in "$after" ${before:+"$before"}; do
    read -r base_peak base_held < <(measure "$d" "$case_budget" "$threads" "$tiny" "$pictures/j1" "${requests[@]}")
    read -r peak held < <(measure "$d" "$case_budget" "$threads" "$src_dir" "$pictures/$src2" "${requests[@]}")
    line+=$(printf ' %16s' "$(((peak - base_peak) / 1024)) / $(((held - base_held) / 1024))")
  done
  echo "$line"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
