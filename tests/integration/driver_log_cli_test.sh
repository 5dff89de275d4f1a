#!/usr/bin/env bash
# The driver's log in `sadxe boot`: errors and warnings in the "Driver log" section (text and
# JSON), every line with --verbose.
# Usage: driver_log_cli_test.sh SADXE SOURCE_DIR
set -u
sadxe=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

# The default board has every input: the section says so.
"$sadxe" boot > "$work/default.txt"
check "default board: the section is there" grep -q "^Driver log$" "$work/default.txt"
check "default board: no errors or warnings" grep -q "^  no errors or warnings$" "$work/default.txt"

# This board has no firmware file with the DMAR template: one warning per DMAR run (PCI
# enumeration complete, End of DXE), with the file's GUID.
board=$src/boards/deferred-link.toml
warning="warning: SaDxe: DMAR template file 3C0ED5E2-91EA-4B94-820D-9DAF9A3BB4A2 not read: EFI_NOT_FOUND"
"$sadxe" boot "$board" > "$work/board.txt"
check "text: the warning" grep -qxF "  $warning" "$work/board.txt"
"$sadxe" boot "$board" --json > "$work/board.json"
check "json: counts and the line" python3 - "$work/board.json" <<'PY'
import json, sys
log = json.load(open(sys.argv[1]))["driver_log"]
line = {"level": "warning", "text": "SaDxe: DMAR template file "
        "3C0ED5E2-91EA-4B94-820D-9DAF9A3BB4A2 not read: EFI_NOT_FOUND"}
ok = (log["errors"] == 0 and log["warnings"] == 2 and log["shown"] == "errors and warnings"
      and log["lines"] == [line, line])
sys.exit(0 if ok else 1)
PY

# A board with DMA remapping disabled logs that at info level: hidden by default, shown verbose.
sed 's/^\[hob.sa_data\]$/&\ndma_remap_disable = 1/' "$src/boards/default.toml" > "$work/remap.toml"
"$sadxe" boot "$work/remap.toml" > "$work/remap.txt"
# Four info lines: remapping off in each DMAR run, no GOP version protocol, no VBT.
check "info hidden by default" grep -q "4 more line(s) at info or verbose level" "$work/remap.txt"
"$sadxe" boot "$work/remap.toml" --verbose > "$work/remap-verbose.txt"
check "--verbose shows info" grep -qxF "  info: SaDxe: DMA remapping off, no DMAR" \
  "$work/remap-verbose.txt"
"$sadxe" boot "$work/remap.toml" --verbose --json > "$work/remap.json"
check "--verbose --json" python3 -c "import json,sys; l=json.load(open('$work/remap.json'))['driver_log']; sys.exit(0 if l['shown']=='all' and {'level':'info','text':'SaDxe: DMA remapping off, no DMAR'} in l['lines'] else 1)"

finish_checks
