#!/usr/bin/env bash
# The watermark-fission task through the real driver beside a Pillow script doing the same work,
# on the 60 photo-like backgrounds of bench/bench_cover_text.sh (half 1920x1080, half 1080x1920)
# and 6 logo-like PNG foregrounds: each foreground over 10 backgrounds drawn without repeat (so
# every background once), at the bottom-right keypad place, transparency 30, saved as JPEG
# quality 90, one picture at a time in one process (Pillow with PILLOW_BLOCKS_MAX=32 so it reuses
# its memory). Beside them, the decode+encode floor of the same 60 backgrounds: libjpeg-turbo
# through the program's codec (corpus_tool floor: decode then encode, and with the two
# overlapped as the task does) and Pillow's own open+save. The tools run interleaved for several
# rounds; the medians are printed with the machine's load and each one's speed over Pillow's.
# Usage: bash bench/bench_watermark.sh [build-folder]
#   QUARMEL_BENCH_ROUNDS    rounds (default 5)
#   QUARMEL_BENCH_DATA      folder of the pictures (made on first run; default $TMPDIR or /tmp)
#   QUARMEL_BENCH_BASELINE  another quarmel-driver to time in each round as "baseline" (e.g. one
#                           built from an earlier commit)
# Needs python3-pil (installed when missing and running as root) and GNU time (/usr/bin/time). Not
# part of the test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench-watermark}"
rounds="${QUARMEL_BENCH_ROUNDS:-5}"
data="${QUARMEL_BENCH_DATA:-${TMPDIR:-/tmp}}/quarmel-cover-text-bench"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-watermark.XXXXXX")"
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
count=60
foregrounds=6
quality=90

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
  echo "making $count pictures in $data (once)..."
  "$py" "$root/bench/pillow_cover_text.py" make "$data" "$count"
fi
if [[ ! -d "$data/watermark-fg" ]]; then
  "$py" "$root/bench/pillow_watermark.py" make "$data/watermark-fg" "$foregrounds"
fi
cat "$data"/bg/* "$data"/watermark-fg/* >/dev/null

# The driver in a home of its own, so no saved setting of the user's changes the run.
home="$work/home"
mkdir -p "$home/config" "$home/data"
per_fg=$((count / foregrounds))
args="{\"fgDir\":\"$data/watermark-fg\",\"bgDir\":\"$data/bg\",\"saveDir\":\"$work/out\",\"fgMode\":\"sequence\",\
\"bgCountMode\":\"fixed\",\"fixedCount\":$per_fg,\"position\":\"3\",\"transparency\":30,\"quality\":$quality}"
echo "{\"id\":1,\"cmd\":\"task_watermark_fission\",\"args\":{\"taskId\":\"bench\",\"args\":$args}}" >"$work/requests.jsonl"

# timed TOOL MADE COMMAND...: runs the command under GNU time with a fresh output folder, checks
# that MADE pictures came out (0: none expected), appends "TOOL wall-seconds cpu-seconds" (on a
# busy machine the CPU time is the steadier of the two).
timed() {
  local tool=$1 want=$2 made
  shift 2
  rm -rf "$work/out" && mkdir -p "$work/out"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/run.log" 2>"$work/run.err" ||
    { echo "$tool failed:" && tail -n 5 "$work/run.err"; exit 1; }
  made=$(find "$work/out" -name '*.jpg' | wc -l)
  ((want == 0 || made == want)) || { echo "$tool made $made pictures of $want" && tail -n 3 "$work/run.log"; exit 1; }
  awk -v tool="$tool" '{ print tool, $1, $2 + $3 }' "$work/time.txt" >>"$work/results.txt"
}
task() {
  timed "$1" "$count" env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    sh -c "'$2' <'$work/requests.jsonl'"
}
pillow() {
  timed pillow "$count" env PILLOW_BLOCKS_MAX=32 "$py" "$root/bench/pillow_watermark.py" run "$data/watermark-fg" \
    "$data/bg" "$work/out" "$per_fg" 3 30 "$quality"
}
load_before=$(uptime | sed 's/.*load average: //')
: >"$work/results.txt"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds..."
  task task "$driver"
  [[ -n ${QUARMEL_BENCH_BASELINE:-} ]] && task baseline "$QUARMEL_BENCH_BASELINE"
  pillow
  "$build/bench/corpus_tool" floor "$quality" "$data"/bg/* >>"$work/results.txt"
  timed pillow-floor "$count" env PILLOW_BLOCKS_MAX=32 "$py" "$root/bench/pillow_watermark.py" floor "$data/bg" \
    "$work/out" "$quality"
done

echo
echo "$count pictures, $rounds rounds (medians), $(nproc) cores, load before: $load_before, after:$(uptime | sed 's/.*load average://')"
awk -v count="$count" -v what="watermark fission" -v target=1.3 -v note="(floor, overlapped: decode+encode of the backgrounds by this program, one thread and overlapped; pillow-floor: Pillow open+save)" \
  -f "$root/bench/medians.awk" "$work/results.txt"
