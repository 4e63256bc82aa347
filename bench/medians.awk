# The table of the one-process benchmarks (bench_cover_text.sh, bench_watermark.sh): reads
# "TOOL WALL-SECONDS CPU-SECONDS" lines, one per tool and round, and prints each tool's medians,
# its speed over Pillow's and the task's target.
#   awk -v count=PICTURES -v what="cover text" -v target=1.4 [-v note=TEXT] -f bench/medians.awk FILE
{ if (!($1 in n)) { order[++tools] = $1; n[$1] = 0 } wall[$1, n[$1]] = $2; cpu[$1, n[$1]++] = $3 }
function median(tool, what,   m, i, j, v, a) {
  m = n[tool]; for (i = 0; i < m; ++i) a[i] = what == "cpu" ? cpu[tool, i] : wall[tool, i]
  for (i = 1; i < m; ++i) { v = a[i]; for (j = i - 1; j >= 0 && a[j] > v; --j) a[j + 1] = a[j]; a[j + 1] = v }
  return m % 2 ? a[int(m / 2)] : (a[m / 2 - 1] + a[m / 2]) / 2 }
END {
  printf "%-14s %8s %10s %13s %12s %13s\n", "tool", "seconds", "pictures/s", "speed/Pillow", "CPU seconds", "CPU/Pillow"
  for (k = 1; k <= tools; ++k) {
    s = median(order[k]); c = median(order[k], "cpu")
    printf "%-14s %8.2f %10.1f %12.2fx %12.2f %12.2fx\n", order[k], s, count / s, median("pillow") / s, c,
           median("pillow", "cpu") / c
  }
  if (note != "") print note
  r = median("pillow") / median("task")
  printf "\ntarget: %s at least %.2fx Pillow (wall time): %.2fx (%s)\n", what, target, r, (r >= target) ? "met" : "MISSED"
}
