#!/usr/bin/env bash
# The resize task through the real driver on the bench corpus (200 photo-like 4000x3000 JPEGs
# -> exactly 1280x720, Lanczos-3, JPEG quality 90, 8 workers), side by side with libvips
# (8 threads in one process), ImageMagick (8 convert processes at once) and Pillow (8 threads in
# one process) doing the same to the same files. Prints images per second, peak memory and the
# ratio of each tool to the task.
# Usage: bash bench/bench_batch.sh [build-folder]
#   QUARMEL_BENCH_CORPUS  corpus folder (made on first run, 200 files; default in $TMPDIR)
#   QUARMEL_BENCH_THREADS workers of every tool (default 8)
# Needs: libvips-dev, imagemagick, python3-pil (Debian), GNU time (/usr/bin/time).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench-batch}"
threads="${QUARMEL_BENCH_THREADS:-8}"
count=200
corpus="${QUARMEL_BENCH_CORPUS:-${TMPDIR:-/tmp}/quarmel-batch-corpus}"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-batch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARMEL_BUILD_WINDOW=OFF -DQUARMEL_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" quarmel-driver bench_image >/dev/null

# The corpus: the image benchmark's deterministic photo-like generator writes photo_0..199.jpg.
if [[ ! -f "$corpus/photo_$((count - 1)).jpg" ]]; then
  echo "making the corpus in $corpus (once)..."
  QUARMEL_BENCH_CORPUS="$corpus" QUARMEL_BENCH_IMAGES=$count \
    "$build/bench/bench_image" --benchmark_filter=BM_ResizeOnly --benchmark_min_time=0.01 >/dev/null 2>&1
fi
files=()
for i in $(seq 0 $((count - 1))); do files+=("$corpus/photo_$i.jpg"); done
# The task scans a whole folder: give it exactly these files.
mkdir -p "$work/src"
for f in "${files[@]}"; do ln "$f" "$work/src/" 2>/dev/null || cp "$f" "$work/src/"; done
cat "${files[@]}" >/dev/null  # every tool starts with the files in the page cache

# libvips: one image per thread, exact Lanczos-3 reduction (no shrink-on-load), files written.
cat >"$work/vips_batch.c" <<'EOF'
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>
static char** files; static int nfiles; static const char* outdir; static volatile int next_index;
static void* worker(void* arg) {
  (void)arg;
  for (int i; (i = __sync_fetch_and_add(&next_index, 1)) < nfiles;) {
    VipsImage* in = vips_image_new_from_file(files[i], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    if (!in) vips_error_exit("load");
    VipsImage* out = NULL;
    double h = 1280.0 / vips_image_get_width(in), v = 720.0 / vips_image_get_height(in);
    if (vips_resize(in, &out, h, "vscale", v, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, NULL)) vips_error_exit("resize");
    char path[4096];
    snprintf(path, sizeof path, "%s/%d.jpg", outdir, i);
    if (vips_jpegsave(out, path, "Q", 90, NULL)) vips_error_exit("save");
    g_object_unref(out);
    g_object_unref(in);
  }
  return NULL;
}
int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) || argc < 4) return 1;
  int threads = atoi(argv[1]);
  outdir = argv[2];
  files = argv + 3, nfiles = argc - 3;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  pthread_t tid[64];
  for (int t = 0; t < threads; ++t) pthread_create(&tid[t], NULL, worker, NULL);
  for (int t = 0; t < threads; ++t) pthread_join(tid[t], NULL);
  return 0;
}
EOF
have_vips=0
if pkg-config --exists vips; then
  cc -O2 -o "$work/vips_batch" "$work/vips_batch.c" $(pkg-config --cflags --libs vips) -lpthread && have_vips=1
fi

cat >"$work/pillow_batch.py" <<'EOF'
import sys
from concurrent.futures import ThreadPoolExecutor
from PIL import Image
threads, outdir, files = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
def one(item):
    i, path = item
    with Image.open(path) as im:
        im.resize((1280, 720), Image.LANCZOS).save(f"{outdir}/{i}.jpg", quality=90)
with ThreadPoolExecutor(threads) as pool:
    list(pool.map(one, enumerate(files)))
EOF

# Runs a command under GNU time; prints "name seconds peak-KiB".
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/$name.err" || { echo "$name failed:"; cat "$work/$name.err"; return 1; }
  read -r secs kib <"$work/time.txt"
  echo "$name $secs $kib" >>"$work/results.txt"
}

: >"$work/results.txt"
# The task: settings give the worker count; the run writes into a fresh folder.
home="$work/home"; mkdir -p "$home/config" "$home/data" "$work/out-task"
req="$work/requests.jsonl"
printf '%s\n' \
  "{\"id\":1,\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"threadCount\":$threads}}}" \
  "{\"id\":2,\"cmd\":\"task_resize\",\"args\":{\"taskId\":\"resize\",\"args\":{\"srcDir\":\"$work/src\",\"saveDir\":\"$work/out-task\",\"width\":1280,\"height\":720,\"quality\":90}}}" >"$req"
sync
measure task env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  sh -c "'$build/tools/driver/quarmel-driver' <'$req' >'$work/task.log'"
grep -q '"msg":"处理完成：成功 '$count' 张，失败 0 张"' "$work/task.log" || { echo "the task did not resize every image"; tail -3 "$work/task.log"; exit 1; }

if ((have_vips)); then
  mkdir -p "$work/out-vips"
  measure libvips "$work/vips_batch" "$threads" "$work/out-vips" "${files[@]}"
fi
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  mkdir -p "$work/out-im"
  printf '%s\n' "${files[@]}" | nl -v0 -w1 -s' ' >"$work/im-list.txt"
  measure imagemagick sh -c "xargs -P $threads -L1 sh -c 'convert \"\$1\" -filter Lanczos -resize 1280x720! -quality 90 \"$work/out-im/\$0.jpg\"' <'$work/im-list.txt'"
fi
py=/usr/bin/python3; [[ -x $py ]] || py=python3
if "$py" -c "import PIL" 2>/dev/null; then
  mkdir -p "$work/out-pillow"
  measure pillow "$py" "$work/pillow_batch.py" "$threads" "$work/out-pillow" "${files[@]}"
fi

echo
echo "resize $count photo-like 4000x3000 JPEGs to 1280x720 (Lanczos-3, quality 90), $threads workers"
printf '%-12s %10s %10s %14s %16s\n' tool seconds "images/s" "peak MiB" "task speed-up"
task_rate=$(awk -v n=$count '$1=="task"{print n/$2}' "$work/results.txt")
while read -r name secs kib; do
  awk -v name="$name" -v s="$secs" -v k="$kib" -v n=$count -v t="$task_rate" \
    'BEGIN { r = n / s; printf "%-12s %10.2f %10.1f %14.0f %15.2fx\n", name, s, r, k / 1024, t / r }'
done <"$work/results.txt"
echo "(imagemagick: peak of the largest of the $threads processes that run at once)"
awk '$1=="task" && $3 > 1024*1024 { print "peak memory of the task above 1 GB"; exit 1 }' "$work/results.txt"
