#!/usr/bin/env bash
# Pictures that wait for memory at every turn: 600 phone photos (4032x3024 JPEG, quality 90)
# inverted by the all-in-one task into a folder on 16 workers under a 1 GiB budget, so that some
# workers always wait. Runs DRIVER and DRIVER_BEFORE in turn for PAIRS pairs (5 by default) and
# prints each run's wall, user and system seconds, minor page faults and peak resident size less
# that of an idle driver, then the medians and the ratio of the wall medians.
#   bash bench/bench_waiting_turns.sh DRIVER DRIVER_BEFORE
# Needs GNU time (/usr/bin/time); corpus_tool beside the driver's build (build/bench/corpus_tool).
set -euo pipefail
after=$1 before=$2
pairs=${PAIRS:-5} budget=${BUDGET:-1G} count=${COUNT:-600}
corpus_tool="$(dirname "$after")/../../bench/corpus_tool"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-turns.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "making $count pictures..."
"$corpus_tool" make "$work/photos" "$count" 4032 3024 >/dev/null
mkdir -p "$work/home"
request() {
  echo '{"id":1,"cmd":"save_settings","args":{"settings":{"threadCount":16}}}'
  [[ -z $1 ]] && return
  echo "{\"id\":2,\"cmd\":\"task_process_all\",\"args\":{\"taskId\":\"t\",\"args\":{\"srcDir\":\"$1\",\"saveDir\":\"$work/out\",\"recursive\":false,\"overwrite\":false,\"rotateEnabled\":false,\"rotateDegrees\":0,\"rotateAutoResize\":true,\"resizeEnabled\":false,\"resizeW\":0,\"resizeH\":0,\"grayscale\":false,\"mirrorX\":false,\"mirrorY\":false,\"invert\":true,\"emboss\":false,\"spotEnabled\":false,\"spotPath\":\"\",\"spotTransparency\":0,\"quality\":90}}}"
}
# run DRIVER [SRC]: "wall user sys faults peak-KiB" of one driver run
run() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  request "${2:-}" >"$work/requests"
  env -i HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    QUARMEL_MEMORY_BUDGET="$budget" /usr/bin/time -f "%e %U %S %R %M" -o "$work/time" "$1" <"$work/requests" >"$work/log"
  [[ -z ${2:-} ]] || grep task_done "$work/log" | grep -q '"ok":true' || echo "  (the run failed)" >&2
  cat "$work/time"
}
idle=$(run "$after" | awk '{print $5}')
echo "budget $budget, 16 workers, $(nproc) cores, idle driver $((idle / 1024)) MiB, load before: $(uptime | sed 's/.*load average: //')"
printf '%-7s %8s %8s %8s %10s %10s\n' build wall user sys faults "peak MiB"
for ((i = 0; i < pairs; i++)); do
  for side in after before; do
    d=$after && [[ $side == before ]] && d=$before
    read -r wall user sys faults peak < <(run "$d" "$work/photos")
    printf '%-7s %8s %8s %8s %10s %10d\n' "$side" "$wall" "$user" "$sys" "$faults" $(((peak - idle) / 1024)) | tee -a "$work/results"
  done
done
for side in after before; do
  grep "^$side " "$work/results" | awk -v s="$side" '{w[NR]=$2; f[NR]=$5} END {
    n = asort(w); asort(f); printf "%-7s median wall %.2f s, faults %d\n", s, w[int((n + 1) / 2)], f[int((n + 1) / 2)] }'
done | tee "$work/medians"
awk 'NR == 1 {a = $4} NR == 2 {b = $4} END {printf "wall after/before %.3f\n", a / b}' "$work/medians"
echo "load after: $(uptime | sed 's/.*load average: //')"
