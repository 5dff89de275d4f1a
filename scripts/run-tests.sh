#!/usr/bin/env bash
# Sets up, builds, and runs every test: the host build's unit and integration tests (iasl, QEMU
# with OVMF, the freestanding check of the driver), then the unit tests again under
# AddressSanitizer and UBSan (SADXE_SKIP_SANITIZERS=1 skips that pass), then every fuzz target
# for a short time (scripts/fuzz.sh; SADXE_SKIP_FUZZ=1 skips it). JOBS sets the parallel jobs
# (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

# phase NAME COMMAND...: runs the command and prints how long it took, one line per phase.
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "phase $name: $((SECONDS - start)) s"
}

phase build env BUILD_DIR="$root/build" "$root/scripts/build.sh"
phase tests ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

if [ "${SADXE_SKIP_SANITIZERS:-0}" != 1 ]; then
  # Only the unit-test programs: they are all the sanitizer pass runs.
  phase sanitizer-build env BUILD_DIR="$root/build-asan" BUILD_TARGETS=unit_tests \
    "$root/scripts/build.sh" -DSADXE_SANITIZE=ON -DSADXE_BUILD_EFI=OFF
  phase sanitizer-tests ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L unit
fi

# The short fuzz run starts every target from its seeds with one fixed random seed, so a run that
# passes here passes on any machine that builds the same code.
if [ "${SADXE_SKIP_FUZZ:-0}" != 1 ]; then
  phase fuzz env SADXE_FUZZ_SEED="${SADXE_FUZZ_SEED:-1}" \
    "$root/scripts/fuzz.sh" "${SADXE_FUZZ_SECONDS:-20}"
fi
