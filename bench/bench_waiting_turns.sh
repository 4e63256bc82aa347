#!/usr/bin/env bash
# Pictures that wait for memory at every turn: 600 phone photos (4032x3024 JPEG, quality 90)
# inverted by the all-in-one task into a folder on 16 workers under a 1 GiB budget, so that some
# workers always wait. Runs DRIVER and DRIVER_BEFORE in turn for PAIRS pairs (5 by default) and
# prints each run's wall, user and system seconds, minor page faults and peak resident size less
# that of an idle driver, then the medians and the ratio of the wall medians.
#   bash bench/bench_waiting_turns.sh DRIVER DRIVER_BEFORE
#   PHOTOS  a folder of such photos to use instead of making them
# Needs GNU time (/usr/bin/time); corpus_tool beside the driver's build (build/bench/corpus_tool).
set -euo pipefail
after=$1 before=$2
pairs=${PAIRS:-5} budget=${BUDGET:-1G} count=${COUNT:-600}
corpus_tool="$(dirname "$after")/../../bench/corpus_tool"
work="$(mktemp -d "${TMPDIR:-/tmp}/quarmel-turns.XXXXXX")"
trap 'rm -rf "$work"' EXIT
photos=${PHOTOS:-$work/photos}
if [[ -z ${PHOTOS:-} ]]; then
  echo "making $count pictures..."
  "$corpus_tool" make "$photos" "$count" 4032 3024 >/dev/null
fi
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
    read -r wall user sys faults peak < <(run "$d" "$photos")
    printf '%-7s %8s %8s %8s %10s %10d\n' "$side" "$wall" "$user" "$sys" "$faults" $(((peak - idle) / 1024)) | tee -a "$work/results"
  done
done
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for side in after before; do
  wall=$(awk -v s="$side" '$1 == s {print $2}' "$work/results" | median)
  faults=$(awk -v s="$side" '$1 == s {print $5}' "$work/results" | median)
  echo "$side median wall $wall s, faults $faults"
  echo "$wall" >>"$work/walls"
done
awk 'NR == 1 {a = $1} NR == 2 {b = $1} END {printf "wall after/before %.3f\n", a / b}' "$work/walls"
echo "load after: $(uptime | sed 's/.*load average: //')"
