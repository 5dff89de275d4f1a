#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs every one of them for SECONDS
# (default 20), all at once, each on its own corpus in build-fuzz/corpus/<target> (seeded from the
# sample boards on the first run, kept and grown by later runs). Fails when any target finds a
# crash, a leak, a timeout or a broken invariant; the input that did it is written to
# build-fuzz/artifacts/ and the target's log (build-fuzz/fuzz-logs/<target>.log) names it.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 3600, scripts/fuzz.sh 60 boot_policy
#   SADXE_FUZZ_JOBS=N   run at most N targets at a time (default: all of them)
#   SADXE_FUZZ_SEED=N   libFuzzer's random seed (default: a new one each run; run-tests.sh uses 1)
#   JOBS=N              parallel build jobs (default: nproc); CMAKE_GENERATOR as for scripts/build.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
build=${SADXE_FUZZ_BUILD_DIR:-$root/build-fuzz}

export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

"$root/scripts/setup.sh"
mkdir -p "$build"
log=$build/build.log
if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DSADXE_WERROR=ON -DSADXE_FUZZ=ON \
         -DSADXE_BUILD_EFI=OFF &&
       cmake --build "$build" --target sadxe_fuzz_targets --parallel "${JOBS:-$(nproc)}"; } \
    >"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz: build failed in $build (log above, also in $log)" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
jobs=${SADXE_FUZZ_JOBS:-${#targets[@]}}
mkdir -p "$build/artifacts" "$build/fuzz-logs" "$build/dictionaries"

run_target() {
  local target=$1 corpus=$build/corpus/$1 log=$build/fuzz-logs/$1.log
  if [ ! -d "$corpus" ]; then
    mkdir -p "$corpus"
    # A target with seeds writes them and exits; one without runs its empty corpus once.
    SADXE_FUZZ_WRITE_SEEDS=$corpus "$build/fuzz/fuzz_$target" -runs=0 "$corpus" >/dev/null 2>&1
  fi
  # A target whose input holds magic values writes its dictionary (fuzz/support/dictionary.h).
  local dict=$build/dictionaries/$target.dict
  rm -f "$dict"
  SADXE_FUZZ_WRITE_DICT=$dict "$build/fuzz/fuzz_$target" -runs=0 >/dev/null 2>&1 || true
  # -timeout: one input may take 10 s; -rss_limit_mb: a boot that grows without bound fails.
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      ${SADXE_FUZZ_SEED:+-seed="$SADXE_FUZZ_SEED"} $([ -s "$dict" ] && echo "-dict=$dict") \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$log" 2>&1; then
    local done_line execs
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
    execs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log")
    echo "fuzz $target: ok, $execs executions, ${done_line#*DONE   }"
  else
    echo "fuzz $target: FAILED (log: $log)"
    grep -E '^(invariant:|SUMMARY:|==[0-9]+== ?ERROR)|artifact_prefix|Test unit written' "$log" | head -5
    return 1
  fi
}

status=0
pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || status=1
  done
  run_target "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
