#!/usr/bin/env bash
# Sets up, configures and builds the project into BUILD_DIR (default: build) with warnings as
# errors. Extra arguments go to CMake's configure step. The generator is CMAKE_GENERATOR (default
# Ninja), the compilers CC and CXX (CMake's defaults), the parallel jobs JOBS (default: nproc),
# the targets BUILD_TARGETS (default: all).
# The build's output is shown only when it fails (it is kept in BUILD_DIR/build.log).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

"$root/scripts/setup.sh"
mkdir -p "$build"
log=$build/build.log
if ! { cmake -S "$root" -B "$build" -DSADXE_WERROR=ON "$@" &&
       cmake --build "$build" --parallel "$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS}; } \
    > "$log" 2>&1; then
  cat "$log" >&2
  echo "build: failed in $build (log above, also in $log)" >&2
  exit 1
fi
