#!/usr/bin/env bash
# `sadxe map` and the parallel `translate --check` as a user meets them: the text map, the
# registers it prints fed back into `translate --registers`, the SVG rendered to PNG by
# rsvg-convert, and one --check report for any --jobs.
# Usage: address_map_cli_test.sh SADXE
set -u
sadxe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

"$sadxe" map > "$work/map.txt"; status=$?
check "map on the default board exits 0" test $status -eq 0
check "map shows the MMIO hole with its size" grep -qE "0x080000000-0x0FFFFFFFF +2 GB  MMIO hole" "$work/map.txt"
check "map shows the remap window" grep -qE "0x400000000-0x47FFFFFFF +2 GB  remap window" "$work/map.txt"
check "map shows TOUUD" grep -q "TOUUD 0x480000000" "$work/map.txt"
check "map shows the SaNvsArea" grep -qE "500 bytes  SaNvsArea" "$work/map.txt"
check "map shows the IgdOpRegion (8 KB of ACPI NVS)" grep -qE " 8 KB  IgdOpRegion \(EfiACPIMemoryNVS" "$work/map.txt"
check "map shows the discrete OpRegion (8 KB of ACPI NVS)" grep -qE " 8 KB  discrete OpRegion \(EfiACPIMemoryNVS" "$work/map.txt"
# GGC 0x02C0: GMS 2 (64 MB) just below TOLUD 0x80000000, GGMS 3 (8 MB) below that.
check "map shows the graphics data stolen memory under TOLUD" grep -qE "0x07C000000-0x07FFFFFFF +64 MB  graphics data stolen" "$work/map.txt"
check "map shows the GTT stolen memory below it" grep -qE "0x07B800000-0x07BFFFFFF +8 MB  GTT stolen" "$work/map.txt"
# GGC 0x0140: GMS 1 (32 MB) and GGMS 1 (2 MB); an 8 MB TSEG below them.
printf 'name = "tseg"\n[host_bridge]\ntolud = 0x80000001\ngraphics_control = 0x0140\ntseg_mb = 8\n' > "$work/tseg.toml"
"$sadxe" map "$work/tseg.toml" > "$work/tseg.txt"; status=$?
check "map of a board with a TSEG exits 0" test $status -eq 0
check "map shows the TSEG below the stolen memory" grep -qE "0x07D600000-0x07DDFFFFF +8 MB  TSEG" "$work/tseg.txt"
check "map shows that board's GTT stolen memory above the TSEG" grep -qE "0x07DE00000-0x07DFFFFFF +2 MB  GTT stolen" "$work/tseg.txt"
check "map shows each channel's DIMM and configuration" test "$(grep -c "slot 0 (DIMM L, 8 GB single-rank x8 DDR4), configuration 20" "$work/map.txt")" -eq 2

"$sadxe" map --registers > "$work/regs.txt"; status=$?
check "map --registers exits 0" test $status -eq 0
check "map --registers is one NAME=VALUE,... line" grep -qxE "Tolud=0x[0-9A-F]+(,[A-Za-z0-9]+=0x[0-9A-F]+){9}" "$work/regs.txt"
"$sadxe" translate 0x12345678 0x400000040 > "$work/board.out"
"$sadxe" translate --registers "$(cat "$work/regs.txt")" 0x12345678 0x400000040 > "$work/regs.out"; status=$?
check "the printed registers translate as the board does" cmp -s "$work/board.out" "$work/regs.out"

"$sadxe" map --svg "$work/map.svg" > /dev/null; status=$?
check "map --svg exits 0" test $status -eq 0
check "the SVG draws the GTT stolen memory" grep -q "<title>0x7B800000-0x7BFFFFFF 8 MB: GTT stolen memory" "$work/map.svg"
check "the SVG draws the IgdOpRegion" grep -q "8 KB: IgdOpRegion (EfiACPIMemoryNVS, 8192 bytes)</title>" "$work/map.svg"
check "the SVG is well formed enough for rsvg-convert" rsvg-convert -o "$work/map.png" "$work/map.svg"
check "the PNG has a PNG signature" test "$(head -c 8 "$work/map.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a"
"$sadxe" map --svg "$work/no-such-dir/map.svg" > /dev/null 2> "$work/svg.err"; status=$?
check "an SVG that cannot be written exits 3 with a message" test $status -eq 3 -a -s "$work/svg.err"
"$sadxe" map "$work/missing.toml" > /dev/null 2>&1; status=$?
check "map on a missing board exits 2" test $status -eq 2

# A 1 GB single-rank DDR3 DIMM L beside a dual-rank high-density one: lines that do not come back.
regs=Tom=0x80000000,Tolud=0x80000000,RemapBase=0x7FFFF00000,InterChannelDecode=1,IntraChannelDecode0=0x10,DimmDecode0=0x0C010001
"$sadxe" translate --registers "$regs" --check --stride 3 --jobs 1 > "$work/check1.out"; status1=$?
"$sadxe" translate --registers "$regs" --check --stride 3 --jobs 5 > "$work/check5.out"; status5=$?
check "--check fails on lines that do not come back" test $status1 -eq 1 -a $status5 -eq 1
check "--check gives one report for any --jobs" cmp -s "$work/check1.out" "$work/check5.out"
check "--check lists the failing lines" grep -q "comes back as\|does not translate" "$work/check5.out"
"$sadxe" translate --check --jobs 0 > /dev/null 2>&1; status=$?
check "--jobs 0 exits 2" test $status -eq 2

finish_checks
