#!/usr/bin/env bash
# Runs the built fuzz targets for a given time each, a few at a time, and
# prints per target the inputs run, the coverage reached, its slowest input and
# any stop.
#   bash scripts/fuzz-all.sh SECONDS [JOBS] [TARGET...]
# JOBS (default 3) targets run at once, each one fuzzing process. Without
# TARGETs every target built in the fuzzing tree runs (KRV_FUZZ_TREE, default
# build/fuzz; see README "Fuzzing needs clang"). Each target starts from a copy
# of its checked-in corpus, in build/fuzz-runs/<time>/<target>/, where its log,
# the inputs it found and any reproducer (crash-*, timeout-*, oom-*, leak-*)
# stay; the checked-in corpus is never written. Exit status 1 when a target
# stopped, 2 on a usage error.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 SECONDS [JOBS] [TARGET...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
seconds=$1
shift
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
jobs=3
if [ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  jobs=$1
  shift
fi
[ "$jobs" -ge 1 ] || usage

tree=${KRV_FUZZ_TREE:-build/fuzz}
if [ ! -d "$tree/fuzz-corpora" ]; then
  echo "no fuzzing tree in $tree: configure it as README says (-DKRV_FUZZ=ON)" >&2
  exit 2
fi
tree=$(cd "$tree" && pwd)
bin=$tree/bin
if [ $# -ge 1 ]; then
  targets=("$@")
else
  targets=()
  for f in "$tree"/fuzz-corpora/*; do
    name=$(basename "$f")
    [ -x "$bin/$name" ] && targets+=("$name")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target built in $bin" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  if [ ! -x "$bin/$t" ] || [ ! -f "$tree/fuzz-corpora/$t" ]; then
    echo "$t: not built in $bin" >&2
    exit 2
  fi
done

runs=build/fuzz-runs/$(date -u +%Y%m%dT%H%M%SZ)
mkdir -p "$runs"
echo "fuzzing ${#targets[@]} target(s) for $seconds s each, $jobs at a time, in $runs"

# One target: its corpus copied, libFuzzer run in its own folder, a summary
# line written to <target>/result.
run_one() {
  local t=$1 work=$runs/$1
  local corpus
  corpus=$(head -n 1 "$tree/fuzz-corpora/$t")
  mkdir -p "$work/corpus"
  if [ -d "$corpus" ]; then
    cp -R "$corpus"/. "$work/corpus/"
  fi
  local status=0
  (cd "$work" && exec "$bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=2048 corpus) >"$work/log" 2>&1 || status=$?
  local execs cov ft slowest stop
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$work/log" | tail -n 1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$work/log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9][0-9]*\).*/\1/p' "$work/log" | tail -n 1)
  ft=$(sed -n 's/.* ft: \([0-9][0-9]*\).*/\1/p' "$work/log" | tail -n 1)
  stop=$(cd "$work" && ls -1 crash-* timeout-* oom-* leak-* 2>/dev/null | head -n 1)
  if [ -z "$stop" ] && [ "$status" -ne 0 ]; then
    stop="exit status $status (see $work/log)"
  elif [ -n "$stop" ]; then
    stop="$work/$stop"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "${execs:-0}" "${cov:-?}" "${ft:-?}" "${slowest:-?}" "${stop:-}" \
    >"$work/result"
}

running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
wait

stopped=0
printf '%-34s %12s %8s %8s %9s  %s\n' target runs cov ft slowest/s stop
for t in "${targets[@]}"; do
  if [ -f "$runs/$t/result" ]; then
    IFS=$'\t' read -r name execs cov ft slowest stop <"$runs/$t/result"
  else
    name=$t execs=0 cov=? ft=? slowest=? stop="no result"
  fi
  [ -z "$stop" ] || stopped=1
  printf '%-34s %12s %8s %8s %9s  %s\n' "$name" "$execs" "$cov" "$ft" "$slowest" "${stop:--}"
done
exit "$stopped"
