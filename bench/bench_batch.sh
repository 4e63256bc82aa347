#!/usr/bin/env bash
# The batch tasks through the real driver beside the peers users run, on the same files with the
# same number of workers (each writes JPEG quality 90):
#   resize   200 photo-like 4000x3000 -> 1280x720: libvips exact Lanczos-3, with shrink-on-load
#            (the JPEG decoded at 1/2, 1/4 or 1/8 as Pillow's draft picks, then Lanczos-3) and
#            vips_thumbnail; Pillow plain and with draft; ImageMagick (first round)
#   phone    2000 phone-sized 1080x1920 -> 540x960: libvips shrink-on-load and vips_thumbnail,
#            Pillow draft
#   order    96 photos from 1600x1200 to 4000x3000, resized smallest-first and largest-first
#            (after one run that is not counted)
#   grey     rotate 90 + grey-scale (all-in-one task): Pillow, libvips
#   strip    re-encode without metadata: the libjpeg-turbo decode+encode floor (bench_image),
#            libvips, Pillow
#   rotate   free rotation by 30 degrees, enlarged canvas, nearest neighbour (96 photos): Pillow
#   emboss   emboss (96 photos): Pillow ImageFilter.EMBOSS
# Each row runs its tools interleaved for several rounds and prints the median time, images per
# second, the largest peak memory, the task's speed over each tool and the median user and system
# (kernel) seconds of each run, so that time spent faulting memory in shows beside the wall
# time; then the targets, and the
# PSNR of the resize task's pixels (before encoding) against the exact full-size Lanczos-3.
# Usage: bash bench/bench_batch.sh [build-folder]
#   QUARMEL_BENCH_THREADS  workers of every tool (default 8)
#   QUARMEL_BENCH_ROUNDS   rounds per row (default 3)
#   QUARMEL_BENCH_ROWS     rows to run (default "resize phone order grey strip rotate emboss")
#   QUARMEL_BENCH_DATA     folder of the corpora (made on first run; default $TMPDIR or /tmp)
#   QUARMEL_BENCH_RESULTS  file that receives the raw measurements
#                          (row tool images seconds peak-KiB user-seconds system-seconds)
# The peers come from Debian (libvips-dev, python3-pil, imagemagick; installed when missing and
# running as root) and GNU time (/usr/bin/time). Not part of the test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench-batch}"
threads="${QUARMEL_BENCH_THREADS:-8}"
rounds="${QUARMEL_BENCH_ROUNDS:-3}"
rows="${QUARMEL_BENCH_ROWS:-resize phone order grey strip rotate emboss}"
data="${QUARMEL_BENCH_DATA:-${TMPDIR:-/tmp}}"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-batch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

# ---------- tools ----------

have_peers() {
  pkg-config --exists vips && "$py" -c "import PIL" 2>/dev/null && convert -version 2>/dev/null | grep -q ImageMagick
}
if ! have_peers && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
  echo "installing the peers (libvips-dev python3-pil imagemagick)..."
  (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y libvips-dev python3-pil imagemagick time) >/dev/null
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARMEL_BUILD_WINDOW=OFF -DQUARMEL_BUILD_TESTS=OFF \
    -DQUARMEL_BUILD_FUZZ=OFF >/dev/null
fi
ninja -C "$build" quarmel-driver bench_image corpus_tool >/dev/null
driver="$build/tools/driver/quarmel-driver"
corpus_tool="$build/bench/corpus_tool"
have_vips=0
if pkg-config --exists vips; then
  cc -O2 -o "$work/vips_batch" "$root/bench/vips_batch.c" $(pkg-config --cflags --libs vips) -lpthread && have_vips=1
fi
have_pillow=0
"$py" -c "import PIL" 2>/dev/null && have_pillow=1
have_magick=0
convert -version 2>/dev/null | grep -q ImageMagick && have_magick=1

# ---------- corpora ----------

corpus() {  # corpus NAME COUNT W H [W2 H2]: prints nothing; makes $data/quarmel-NAME-corpus once
  local dir="$data/quarmel-$1-corpus"
  if [[ ! -f "$dir/photo_$(($2 - 1)).jpg" ]]; then
    echo "making the $1 corpus in $dir (once)..."
    "$corpus_tool" make "$dir" "${@:2}"
  fi
}
files_of() {  # files_of NAME COUNT: the first COUNT files of a corpus, one a line
  local i
  for ((i = 0; i < $2; ++i)); do echo "$data/quarmel-$1-corpus/photo_$i.jpg"; done
}
folder_of() {  # folder_of NAME COUNT [ORDER]: a folder of links the tasks scan (name order = ORDER)
  local dir="$work/src-$1-$2${3:+-$3}" i=0 f
  if [[ ! -d $dir ]]; then
    mkdir -p "$dir"
    while read -r f; do
      ln "$f" "$dir/$(printf 'img_%05d.jpg' "$i")" 2>/dev/null || cp "$f" "$dir/$(printf 'img_%05d.jpg' "$i")"
      i=$((i + 1))
    done < <(if [[ ${3:-} == reversed ]]; then files_of "$1" "$2" | tac; else files_of "$1" "$2"; fi)
  fi
  echo "$dir"
}

# ---------- one run of one tool ----------

# run ROW TOOL COUNT COMMAND...: runs under GNU time with a fresh output folder ($out), records
# "ROW TOOL COUNT seconds peak-KiB user-seconds system-seconds" (nothing with unmeasured=1); a failure ends the
# benchmark unless second_try=1.
run() {
  local row=$1 tool=$2 count=$3 try
  shift 3
  out="$work/out"
  for ((try = 1; ; try++)); do
    rm -rf "$out" && mkdir -p "$out"
    sync
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$work/run.log" 2>"$work/run.err" && break
    echo "$row/$tool failed:" && tail -n 5 "$work/run.err" "$work/run.log"
    ((${second_try:-0} && try == 1)) || exit 1
  done
  ((try == 1)) || echo "$row/$tool: ran at the second try"
  read -r secs kib user sys <"$work/time.txt"
  ((${unmeasured:-0})) && return 0
  echo "$row $tool $count $secs $kib $user $sys" >>"$work/results.txt"
}

# task ROW TOOL COUNT COMMAND ARGS-JSON: the task through the driver, with settings giving the
# worker count saved once beforehand (the peers get theirs on the command line, so saving them
# is not timed); checks every image succeeded.
task() {
  local row=$1 tool=$2 count=$3 cmd=$4 args=$5 home="$work/home"
  local in_home=(env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" sh -c "'$driver' <'$work/requests.jsonl'")
  if [[ ! -d "$home" ]]; then
    mkdir -p "$home/config" "$home/data"
    echo "{\"id\":1,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"threadCount\":$threads}}}" >"$work/requests.jsonl"
    "${in_home[@]}" >/dev/null
  fi
  echo "{\"id\":1,\"cmd\":\"$cmd\",\"args\":{\"taskId\":\"bench\",\"args\":$args}}" >"$work/requests.jsonl"
  run "$row" "$tool" "$count" "${in_home[@]}"
  grep -q "成功 $count 张，失败 0 张" "$work/run.log" || { echo "$row/$tool: not every image succeeded"; tail -3 "$work/run.log"; exit 1; }
}

process_record() {  # process_record SRC OUT KEY=VALUE...
  local rec="{\"srcDir\":\"$1\",\"saveDir\":\"$2\",\"recursive\":false,\"overwrite\":false,\"rotateEnabled\":false,\"rotateDegrees\":0,\"rotateAutoResize\":true,\"resizeEnabled\":false,\"resizeW\":0,\"resizeH\":0,\"grayscale\":false,\"mirrorX\":false,\"mirrorY\":false,\"invert\":false,\"emboss\":false,\"spotEnabled\":false,\"spotPath\":\"\",\"spotTransparency\":0,\"quality\":90}"
  local kv
  for kv in "${@:3}"; do rec=$(echo "$rec" | sed "s/\"${kv%%=*}\":[^,}]*/\"${kv%%=*}\":${kv#*=}/"); done
  echo "$rec"
}

# libvips' vector code (liborc) now and then crashes with several threads: a peer that fails gets
# a second try (the task never does).
vips() { second_try=1 run "$1" "$2" "$3" "$work/vips_batch" "${@:4}"; }
pillow() { run "$1" "$2" "$3" "$py" "$root/bench/pillow_batch.py" "${@:4}"; }

# ---------- the rows ----------

row_resize() {
  local n=200 src list
  corpus batch 200 4000 3000
  src=$(folder_of batch $n)
  mapfile -t list < <(files_of batch $n)
  cat "${list[@]}" >/dev/null
  task resize task $n task_resize "{\"srcDir\":\"$src\",\"saveDir\":\"$work/out\",\"width\":1280,\"height\":720,\"quality\":90}"
  if ((have_vips)); then
    vips resize libvips-exact $n exact "$threads" "$work/out" 1280 720 "${list[@]}"
    vips resize libvips-shrink $n shrink "$threads" "$work/out" 1280 720 "${list[@]}"
    vips resize libvips-thumbnail $n thumbnail "$threads" "$work/out" 1280 720 "${list[@]}"
  fi
  if ((have_pillow)); then
    pillow resize pillow $n resize "$threads" "$work/out" 1280 720 "${list[@]}"
    pillow resize pillow-draft $n resize-draft "$threads" "$work/out" 1280 720 "${list[@]}"
  fi
  if ((have_magick)) && [[ $round == 1 ]]; then
    printf '%s\n' "${list[@]}" | nl -v0 -w1 -s' ' >"$work/im-list.txt"
    run resize imagemagick $n sh -c "xargs -P $threads -L1 sh -c 'convert \"\$1\" -filter Lanczos -resize 1280x720! -quality 90 \"$work/out/\$0.jpg\"' <'$work/im-list.txt'"
  fi
}

row_phone() {
  local n=2000 src list
  corpus phone 2000 1080 1920
  src=$(folder_of phone $n)
  mapfile -t list < <(files_of phone $n)
  cat "${list[@]}" >/dev/null
  task phone task $n task_resize "{\"srcDir\":\"$src\",\"saveDir\":\"$work/out\",\"width\":540,\"height\":960,\"quality\":90}"
  if ((have_vips)); then
    vips phone libvips-shrink $n shrink "$threads" "$work/out" 540 960 "${list[@]}"
    vips phone libvips-thumbnail $n thumbnail "$threads" "$work/out" 540 960 "${list[@]}"
  fi
  ((have_pillow)) && pillow phone pillow-draft $n resize-draft "$threads" "$work/out" 540 960 "${list[@]}"
  return 0
}

row_order() {
  local n=96 up down
  corpus mixed 96 1600 1200 4000 3000
  up=$(folder_of mixed $n)
  down=$(folder_of mixed $n reversed)
  cat "$up"/* >/dev/null
  # One run first that is not counted: the run right after another row pays for what that row
  # left (measured: whichever order ran first was 5-25 % slower), which is not the order's doing.
  unmeasured=1 task order warm-up $n task_resize "{\"srcDir\":\"$down\",\"saveDir\":\"$work/out\",\"width\":1280,\"height\":720,\"quality\":90}"
  task order smallest-first $n task_resize "{\"srcDir\":\"$up\",\"saveDir\":\"$work/out\",\"width\":1280,\"height\":720,\"quality\":90}"
  task order largest-first $n task_resize "{\"srcDir\":\"$down\",\"saveDir\":\"$work/out\",\"width\":1280,\"height\":720,\"quality\":90}"
}

row_grey() {
  local n=200 src list
  corpus batch 200 4000 3000
  src=$(folder_of batch $n)
  mapfile -t list < <(files_of batch $n)
  task grey task $n task_process_all "$(process_record "$src" "$work/out" rotateEnabled=true rotateDegrees=90 grayscale=true)"
  ((have_pillow)) && pillow grey pillow $n rot90grey "$threads" "$work/out" "${list[@]}"
  ((have_vips)) && vips grey libvips $n rot90grey "$threads" "$work/out" "${list[@]}"
  return 0
}

row_strip() {
  local n=200 src list
  corpus batch 200 4000 3000
  src=$(folder_of batch $n)
  mapfile -t list < <(files_of batch $n)
  task strip task $n task_strip "{\"srcDir\":\"$src\",\"saveDir\":\"$work/out\",\"recursive\":false,\"overwrite\":false,\"quality\":90}"
  # The floor: decode + same-size encode in memory, one image per thread, buffers reused.
  local rate
  rate=$(QUARMEL_BENCH_CORPUS="$data/quarmel-batch-corpus" QUARMEL_BENCH_IMAGES=$n QUARMEL_BENCH_THREADS=$threads \
    "$build/bench/bench_image" --benchmark_filter="BM_StripFloor/.*threads:$threads\$" --benchmark_min_time=8 \
    --benchmark_format=csv 2>/dev/null | awk -F, '/StripFloor/ { print $(NF-3) }')
  awk -v r="$rate" -v n=$n 'BEGIN { printf "strip floor %d %.3f 0 0 0\n", n, n / r }' >>"$work/results.txt"
  ((have_vips)) && vips strip libvips $n strip "$threads" "$work/out" "${list[@]}"
  ((have_pillow)) && pillow strip pillow $n strip "$threads" "$work/out" "${list[@]}"
  return 0
}

row_rotate() {
  local n=96 src list
  corpus batch 200 4000 3000
  src=$(folder_of batch $n)
  mapfile -t list < <(files_of batch $n)
  task rotate task $n task_process_all "$(process_record "$src" "$work/out" rotateEnabled=true rotateDegrees=30)"
  ((have_pillow)) && pillow rotate pillow $n rotate30 "$threads" "$work/out" "${list[@]}"
  return 0
}

row_emboss() {
  local n=96 src list
  corpus batch 200 4000 3000
  src=$(folder_of batch $n)
  mapfile -t list < <(files_of batch $n)
  task emboss task $n task_process_all "$(process_record "$src" "$work/out" emboss=true)"
  ((have_pillow)) && pillow emboss pillow $n emboss "$threads" "$work/out" "${list[@]}"
  return 0
}

load_before=$(uptime | sed 's/.*load average: //')
: >"$work/results.txt"
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds..."
  for r in $rows; do "row_$r"; done
done

# ---------- report ----------

[[ -n ${QUARMEL_BENCH_RESULTS:-} ]] && cp "$work/results.txt" "$QUARMEL_BENCH_RESULTS"
echo
echo "$threads workers, $rounds rounds (medians), $(nproc) cores, load before: $load_before, after:$(uptime | sed 's/.*load average://')"
awk -v rows="$rows" '
  { key = $1 SUBSEP $2; if (!(key in n)) { order[$1] = order[$1] " " $2; n[key] = 0 }
    user[key, n[key]] = $6; sys[key, n[key]] = $7; t[key, n[key]++] = $4; count[key] = $3; if ($5 > peak[key]) peak[key] = $5 }
  function median(key, what,   m, i, j, v, a) {
    m = n[key]; for (i = 0; i < m; ++i) a[i] = what == "user" ? user[key, i] : what == "sys" ? sys[key, i] : t[key, i]
    for (i = 1; i < m; ++i) { v = a[i]; for (j = i - 1; j >= 0 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v }
    return m % 2 ? a[int(m / 2)] : (a[m / 2 - 1] + a[m / 2]) / 2 }
  END {
    split(rows, rs, " ")
    for (ri = 1; ri in rs; ++ri) {
      row = rs[ri]; if (!(row in order)) continue
      printf "\n%-8s %-16s %7s %9s %9s %9s %7s %7s\n", row, "tool", "seconds", "images/s", "peak MB", "task is", "user s", "sys s"
      split(order[row], tools, " "); first = tools[1]
      task_rate = count[row, first] / median(row SUBSEP first)
      for (ti = 1; ti in tools; ++ti) {
        key = row SUBSEP tools[ti]; s = median(key); rate = count[key] / s
        u = median(key, "user"); k = median(key, "sys")
        printf "%-8s %-16s %7.2f %9.1f %9s %8.2fx %7s %7s\n", "", tools[ti], s, rate,
               peak[key] ? sprintf("%.0f", peak[key] * 1024 / 1e6) : "-", task_rate / rate,
               u || k ? sprintf("%.2f", u) : "-", u || k ? sprintf("%.2f", k) : "-"
        rates[row, tools[ti]] = rate; peaks[row, tools[ti]] = peak[key] * 1024 / 1e6
      }
    }
    print "\ntargets"
    target("resize: task / libvips shrink-on-load", rates["resize", "task"], rates["resize", "libvips-shrink"], 1.5)
    limit("resize: task peak memory (MB)", peaks["resize", "task"], 350)
    target("phone: task / libvips shrink-on-load", rates["phone", "task"], rates["phone", "libvips-shrink"], 1.2)
    if (rates["order", "largest-first"]) {
      d = rates["order", "smallest-first"] / rates["order", "largest-first"]
      printf "  %-44s %8.2f  (within 0.90..1.10: %s)\n", "order: smallest-first / largest-first speed", d,
             (d >= 0.9 && d <= 1.1) ? "met" : "MISSED"
    }
    target("grey: task / Pillow", rates["grey", "task"], rates["grey", "pillow"], 2.5)
    limit("grey: task peak memory (MB)", peaks["grey", "task"], 450)
    target("strip: task / decode+encode floor", rates["strip", "task"], rates["strip", "floor"], 0.9)
    target("strip: task / libvips", rates["strip", "task"], rates["strip", "libvips"], 1.2)
    target("rotate 30: task / Pillow", rates["rotate", "task"], rates["rotate", "pillow"], 2)
    limit("rotate 30: task peak memory (MB)", peaks["rotate", "task"], 1057)
    target("emboss: task / Pillow", rates["emboss", "task"], rates["emboss", "pillow"], 3.5)
  }
  function target(what, a, b, want) {
    if (!a || !b) return
    printf "  %-44s %8.2f  (at least %.2f: %s)\n", what, a / b, want, (a / b >= want) ? "met" : "MISSED" }
  function limit(what, v, most) {
    if (!v) return
    printf "  %-44s %8.0f  (at most %d: %s)\n", what, v, most, (v <= most) ? "met" : "MISSED" }
' "$work/results.txt"

echo
for r in $rows; do
  case $r in
    resize) echo "resize 1280x720: $("$corpus_tool" psnr 1280 720 $(files_of batch 200))" ;;
    phone) echo "phone 540x960: $("$corpus_tool" psnr 540 960 $(files_of phone 200))" ;;
  esac
done
