#!/usr/bin/env bash
# The cover-text task through the real driver beside a Pillow script doing the same work, on the
# same 60 photo-like pictures (half 1920x1080, half 1080x1920) and 60 titles: each title wrapped
# by 8 characters, sized to 64 % of its picture, white with a black 4-pixel outline, saved as
# JPEG quality 90, one picture at a time in one process (Pillow with PILLOW_BLOCKS_MAX=32 so it
# reuses its memory). The tools run interleaved for several rounds; the medians are printed with
# the machine's load and the task's speed over Pillow's, beside the decode+encode floor of the
# same pictures (libjpeg-turbo through the project's codecs, no drawing, no files written): one
# thread ("floor") and the encoder following the decoder on a second thread ("overlapped").
# Usage: bash bench/bench_cover_text.sh [build-folder]
#   QUARMEL_BENCH_ROUNDS    rounds (default 5)
#   QUARMEL_BENCH_DATA      folder of the pictures (made on first run; default $TMPDIR or /tmp)
#   QUARMEL_BENCH_BASELINE  another quarmel-driver to time in each round as "baseline" (e.g. one
#                           built from an earlier commit)
# Needs python3-pil (installed when missing and running as root) and GNU time (/usr/bin/time). Not
# part of the test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench-covers}"
rounds="${QUARMEL_BENCH_ROUNDS:-5}"
data="${QUARMEL_BENCH_DATA:-${TMPDIR:-/tmp}}/quarmel-cover-text-bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-cover-text.XXXXXX")"
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
count=60
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc

if ! "$py" -c "import PIL" 2>/dev/null && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
  echo "installing python3-pil..."
  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y python3-pil) >/dev/null
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARMEL_BUILD_WINDOW=OFF -DQUARMEL_BUILD_TESTS=OFF \
    -DQUARMEL_BUILD_FUZZ=OFF >/dev/null
fi
ninja -C "$build" quarmel-driver corpus_tool >/dev/null
driver="$build/tools/driver/quarmel-driver"

if [[ ! -f "$data/titles.txt" ]]; then
  echo "making $count pictures and titles in $data (once)..."
  "$py" "$root/bench/pillow_cover_text.py" make "$data" "$count"
fi
cat "$data"/bg/* >/dev/null

# The driver in a home of its own, so no saved setting of the user's changes the run.
home="$work/home"
mkdir -p "$home/config" "$home/data"
args="{\"bgDir\":\"$data/bg\",\"source\":\"txt\",\"videoDir\":\"\",\"txtPath\":\"$data/titles.txt\",\"saveMode\":\"dir\",\
\"saveDir\":\"$work/out\",\"fontName\":\"微软雅黑\",\"bold\":false,\"fontColor\":\"#ffffff\",\"borderColor\":\"#000000\",\
\"borderWidth\":4,\"charsPerLine\":8,\"band\":false,\"bandAlpha\":0,\"randomBg\":false,\"quality\":90}"
echo "{\"id\":1,\"cmd\":\"task_cover_text\",\"args\":{\"taskId\":\"bench\",\"args\":$args}}" >"$work/requests.jsonl"

# timed TOOL COMMAND...: runs the command under GNU time with a fresh output folder, appends
# "TOOL wall-seconds cpu-seconds" (on a busy machine the CPU time is the steadier of the two).
timed() {
  local tool=$1 made
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/run.log" 2>"$work/run.err" ||
    { echo "$tool failed:" && tail -n 5 "$work/run.err"; exit 1; }
  made=$(find "$work/out" -name '*.jpg' | wc -l)
  ((made == count)) || { echo "$tool made $made pictures of $count" && tail -n 3 "$work/run.log"; exit 1; }
  awk -v tool="$tool" '{ print tool, $1, $2 + $3 }' "$work/time.txt" >>"$work/results.txt"
}
task() {
  timed "$1" env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" sh -c "'$2' <'$work/requests.jsonl'"
}
pillow() {
  timed pillow env PILLOW_BLOCKS_MAX=32 "$py" "$root/bench/pillow_cover_text.py" run "$font" "$data/bg" "$data/titles.txt" \
    "$work/out"
}

load_before=$(uptime | sed 's/.*load average: //')
: >"$work/results.txt"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds..."
  task task "$driver"
  [[ -n ${QUARMEL_BENCH_BASELINE:-} ]] && task baseline "$QUARMEL_BENCH_BASELINE"
  pillow
  "$build/bench/corpus_tool" floor 90 "$data"/bg/*.jpg >>"$work/results.txt"
done

echo
echo "$count pictures, $rounds rounds (medians), $(nproc) cores, load before: $load_before, after:$(uptime | sed 's/.*load average://')"
awk -v count="$count" -v what="cover text" -v target=1.4 -v note="(floor, overlapped: decode+encode of the backgrounds by this program, one thread and overlapped)" \
  -f "$root/bench/medians.awk" "$work/results.txt"
