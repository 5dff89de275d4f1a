#!/usr/bin/env bash
# Sets up, builds, and boots the built-in default board through the driver.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/tools/sadxe/sadxe" boot "$@"
