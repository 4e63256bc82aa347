#!/usr/bin/env bash
# Runs the image pipeline benchmark (decode 4000x3000 JPEG -> Lanczos-3 to 1280x720 -> JPEG
# quality 90) on one core and on all cores, beside the libjpeg-turbo decode+encode floor and,
# when libvips is installed (libvips-dev), libvips's exact Lanczos-3 resize of the same files.
# Usage: bash bench/image_bench.sh [build-folder]   (QUARMEL_BENCH_IMAGES, QUARMEL_BENCH_CORPUS)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
export QUARMEL_BENCH_CORPUS="${QUARMEL_BENCH_CORPUS:-${TMPDIR:-/tmp}/quarmel-bench-corpus}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARMEL_BUILD_WINDOW=OFF -DQUARMEL_BUILD_TESTS=OFF
fi
ninja -C "$build" bench_image
"$build/bench/bench_image" --benchmark_filter='Pipeline|Floor|ResizeOnly'
if pkg-config --exists vips; then
  cc -O2 -o "$build/vips_resize" "$root/bench/vips_resize.c" $(pkg-config --cflags --libs vips) -lpthread
  files=("$QUARMEL_BENCH_CORPUS"/photo_*.jpg)
  "$build/vips_resize" 1 5 "${files[@]}"
  "$build/vips_resize" "$(nproc)" 5 "${files[@]}"
else
  echo "libvips not installed (apt-get install libvips-dev): comparison skipped"
fi
