#!/usr/bin/env bash
# Sets up, builds, and boots the built-in default board through the driver. Extra arguments go
# to `sadxe boot` (e.g. --json, --out DIR); the build's output is shown only when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/tools/sadxe/sadxe" boot "$@"
