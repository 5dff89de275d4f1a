#!/usr/bin/env bash
# Checks that the fuzzing catches what it should: plants each fault of fuzz/planted/ (one patch
# per fault; its "Target:" line names the fuzz target that must catch it), one at a time, in a
# scratch copy of the tree, builds that target, runs it from its seeds until it reports the fault
# or LIMIT seconds pass, and prints a table of the faults, what caught them and how fast.
# Not a CI step: it builds a second fuzz tree and runs for up to LIMIT seconds per fault.
#
#   scripts/plant-faults.sh [LIMIT] [FAULT...]    e.g. scripts/plant-faults.sh 60 3-hob-overread
#   SADXE_PLANT_DIR=DIR   the scratch tree and its build (default: build-planted/)
#   SADXE_FUZZ_SEED=N     libFuzzer's random seed (default 1)
#   JOBS=N                parallel build jobs (default: nproc)
# Exits 1 when a fault was not caught within LIMIT seconds (or a patch no longer applies).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${1:-60}
shift || true
scratch=${SADXE_PLANT_DIR:-$root/build-planted}
src=$scratch/src
build=$scratch/build
seed=${SADXE_FUZZ_SEED:-1}
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

if [ $# -gt 0 ]; then
  faults=("$@")
else
  faults=()
  for patch in "$root"/fuzz/planted/*.patch; do
    faults+=("$(basename "$patch" .patch)")
  done
fi

# The scratch tree: the working tree's files as they are now (committed or not).
rm -rf "$src"
mkdir -p "$src" "$build" "$scratch/runs"
(cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - 2>/dev/null) |
  tar -xf - -C "$src"
if ! CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DSADXE_WERROR=ON -DSADXE_FUZZ=ON \
    -DSADXE_BUILD_EFI=OFF >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  exit 1
fi

field() {  # field NAME PATCH: the value of a "Name: value" line of the patch's header
  sed -n "s/^$1: //p" "$2" | head -1
}

# Runs TARGET from its seeds until it stops; prints "SECONDS|WHAT" (WHAT empty: not caught).
hunt() {
  local target=$1 fault=$2 corpus=$scratch/runs/$2 log=$scratch/runs/$2.log
  rm -rf "$corpus" "$log"
  mkdir -p "$corpus"
  SADXE_FUZZ_WRITE_SEEDS=$corpus "$build/fuzz/fuzz_$target" -runs=0 "$corpus" >/dev/null 2>&1 || true
  local start end status=0
  start=$(date +%s.%N)
  "$build/fuzz/fuzz_$target" -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 \
    -seed="$seed" -artifact_prefix="$scratch/runs/$fault-" "$corpus" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  local what=""
  if [ $status -ne 0 ]; then
    what=$(grep -m1 -E '^(invariant:|sim: |==[0-9]+==ERROR)' "$log" || true)
    what=${what#==*==ERROR: }
    [ -n "$what" ] || what=$(grep -m1 -E 'ERROR|SUMMARY' "$log" || echo "exit status $status")
  fi
  printf '%.1f|%s\n' "$(echo "$end - $start" | bc)" "${what:0:90}"
}

status=0
rows=()
for fault in "${faults[@]}"; do
  patch=$root/fuzz/planted/$fault.patch
  target=$(field Target "$patch")
  description=$(field Fault "$patch")
  if ! patch -s -d "$src" -p1 --dry-run <"$patch" >/dev/null 2>&1; then
    rows+=("$fault|$target|-|patch does not apply to this tree")
    status=1
    continue
  fi
  patch -s -d "$src" -p1 <"$patch"
  if ! cmake --build "$build" --target "fuzz_$target" --parallel "${JOBS:-$(nproc)}" \
      >"$scratch/runs/$fault.build.log" 2>&1; then
    rows+=("$fault|$target|-|build failed ($scratch/runs/$fault.build.log)")
    status=1
  else
    result=$(hunt "$target" "$fault")
    seconds=${result%%|*}
    what=${result#*|}
    if [ -z "$what" ]; then
      rows+=("$fault|$target|${seconds}|NOT caught within ${limit} s")
      status=1
    else
      rows+=("$fault|$target|${seconds}|$what")
    fi
  fi
  patch -s -d "$src" -p1 -R <"$patch"
  echo "planted $fault ($description): done" >&2
done

printf '%-28s %-18s %8s  %s\n' "fault" "target" "seconds" "caught by"
for row in "${rows[@]}"; do
  IFS='|' read -r fault target seconds what <<<"$row"
  printf '%-28s %-18s %8s  %s\n' "$fault" "$target" "$seconds" "$what"
done
exit $status
