#!/usr/bin/env bash
# Wide-gamut photos against their sRGB twins through the real driver: 8 photo-like 4000x3000
# JPEGs stored in Display P3 with its profile (converted to sRGB as they are read) and the same
# scenes stored as sRGB without one, through 信息抹除 into a folder and 分辨率调整 to 1280x720
# (quality 90), rounds interleaved. Prints the medians of wall and CPU seconds of each side, the
# ratios P3 / sRGB and the machine's load.
# Usage: bash bench/bench_colour.sh [build-folder]
#   QUARMEL_BENCH_ROUNDS   rounds (default 5)
#   QUARMEL_BENCH_THREADS  the worker count of the runs (default 1: a picture at a time)
#   QUARMEL_BENCH_DATA     folder of the pictures (made on first run; default $TMPDIR or /tmp)
# Needs GNU time (/usr/bin/time). Not part of the test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench-colour}"
rounds="${QUARMEL_BENCH_ROUNDS:-5}"
threads="${QUARMEL_BENCH_THREADS:-1}"
data="${QUARMEL_BENCH_DATA:-${TMPDIR:-/tmp}}/quarmel-colour-bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-colour.XXXXXX")"
trap 'rm -rf "$work"' EXIT
count=8

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARMEL_BUILD_WINDOW=OFF -DQUARMEL_BUILD_TESTS=OFF \
    -DQUARMEL_BUILD_FUZZ=OFF >/dev/null
fi
ninja -C "$build" quarmel-driver corpus_tool >/dev/null
driver="$build/tools/driver/quarmel-driver"
echo "making $count Display P3 photos and their sRGB twins in $data (once)..."
"$build/bench/corpus_tool" profiled "$data" "$count" 4000 3000 p3
cat "$data"/*/*.jpg >/dev/null

home="$work/home"
mkdir -p "$home/config" "$home/data"

env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" "$driver" <<<"{\"id\":1,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"threadCount\":$threads}}}" >/dev/null

# run TASK SIDE: one run of the task over the side's folder, "TASK SIDE wall cpu" appended.
run() {
  local task=$1 side=$2 args
  case $task in
    strip) args="{\"srcDir\":\"$data/$side\",\"saveDir\":\"$work/out\",\"recursive\":false,\"overwrite\":false,\"quality\":90}"
      cmd=task_strip ;;
    resize) args="{\"srcDir\":\"$data/$side\",\"saveDir\":\"$work/out\",\"width\":1280,\"height\":720,\"quality\":90}"
      cmd=task_resize ;;
  esac
  rm -rf "$work/out"
  echo "{\"id\":1,\"cmd\":\"$cmd\",\"args\":{\"taskId\":\"bench\",\"args\":$args}}" >"$work/request.jsonl"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
    env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" "$driver" \
    <"$work/request.jsonl" >"$work/run.log"
  local made
  made=$(find "$work/out" -name '*.jpg' | wc -l)
  ((made == count)) || { echo "$task $side made $made pictures of $count" && tail -n 3 "$work/run.log"; exit 1; }
  awk -v t="$task" -v s="$side" '{ print t, s, $1, $2 + $3 }' "$work/time.txt" >>"$work/results.txt"
}

load_before=$(uptime | sed 's/.*load average: //')
: >"$work/results.txt"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds..."
  for task in strip resize; do
    run "$task" wide
    run "$task" srgb
  done
done
load_after=$(uptime | sed 's/.*load average: //')

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "$count photos of 4000x3000, $threads worker(s), $rounds rounds; load before: $load_before, after: $load_after"
for task in strip resize; do
  for col in 3 4; do
    wide=$(awk -v t="$task" -v c="$col" '$1 == t && $2 == "wide" { print $c }' "$work/results.txt" | median)
    srgb=$(awk -v t="$task" -v c="$col" '$1 == t && $2 == "srgb" { print $c }' "$work/results.txt" | median)
    what=$([[ $col == 3 ]] && echo wall || echo cpu)
    awk -v t="$task" -v w="$what" -v a="$wide" -v b="$srgb" \
      'BEGIN { printf "%-7s %-4s  P3 %.2f s  sRGB %.2f s  P3/sRGB %.2f\n", t, w, a, b, a / b }'
  done
done
