#!/usr/bin/env bash
# The "SaSsdt" that `sadxe boot --out` writes, disassembled by iasl: a valid checksum, no invalid
# or truncated structure, and the SANV region at the SaNvsArea address with length 0x1F4. Also
# every other table written, for the same faults. iasl exits 0 even on a bad table, so its output
# is read. A second boot, of the default board with its "PegSsdt" file holding the table twice,
# shows the -2 suffix for a repeated name. Usage: acpi_ssdt_iasl_test.sh SADXE IASL SOURCE_DIR
set -u
sadxe=$1 iasl=$2 source_dir=$3
. "$(dirname "$0")/require_tools.sh"
require_tools acpi_ssdt_iasl "$iasl" acpica-tools python3 python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! timeout 60 "$sadxe" boot --json --out "$work/out" > "$work/report.json"; then
  echo "FAIL: sadxe boot"; exit 1
fi
address=$(python3 -c "import json; print(json.load(open('$work/report.json'))['sa_nvs_area']['address'])")
table="$work/out/acpi/SSDT-SaSsdt.dat"
[ -f "$table" ] || { echo "FAIL: no $table"; ls -R "$work/out"; exit 1; }

for dat in "$work"/out/acpi/*.dat; do
  name=$(basename "$dat" .dat)
  (cd "$work/out/acpi" && timeout 60 "$iasl" -d "$name.dat" > "$work/$name.log" 2>&1) ||
    fail "iasl -d $name exited with an error"
  if grep -qiE "Incorrect checksum|Invalid|terminates" "$work/$name.log"; then
    fail "iasl reports a fault in $name:"; grep -iE "Incorrect checksum|Invalid|terminates" "$work/$name.log"
  fi
  [ -s "$work/out/acpi/$name.dsl" ] || fail "no disassembly of $name"
done

dsl="$work/out/acpi/SSDT-SaSsdt.dsl"
# iasl prints the region as: OperationRegion (SANV, SystemMemory, 0x43FDF000, 0x01F4)
region=$(grep -E "OperationRegion \(SANV," "$dsl" | head -1)
[ -n "$region" ] || fail "no SANV region in the disassembly"
python3 - "$region" "$address" <<'PY' || failed=1
import re, sys
region, address = sys.argv[1], int(sys.argv[2], 16)
m = re.search(r"OperationRegion \(SANV, SystemMemory, (0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+)\)", region)
if not m:
    print("FAIL: cannot read the region: " + region); sys.exit(1)
offset, length = int(m.group(1), 16), int(m.group(2), 16)
if offset != address:
    print("FAIL: SANV at 0x%X, SaNvsArea at 0x%X" % (offset, address)); sys.exit(1)
if length != 0x1F4:
    print("FAIL: SANV length 0x%X, not 0x1F4" % length); sys.exit(1)
PY
grep -q 'OEM Table ID     "SaSsdt "' "$dsl" || fail "the disassembly does not name the OEM table ID SaSsdt"

# Two tables with one name: the second is written with the suffix -2, and both disassemble.
sed 's|sections = \[ { fixture = "PegSsdt" } \]|sections = [ { fixture = "PegSsdt" }, { fixture = "PegSsdt" } ]|' \
  "$source_dir/boards/default.toml" > "$work/two-peg.toml"
grep -q 'fixture = "PegSsdt" }, { fixture' "$work/two-peg.toml" || fail "could not build the two-PegSsdt board"
if timeout 60 "$sadxe" boot "$work/two-peg.toml" --out "$work/two" > /dev/null; then
  for name in SSDT-PegSsdt SSDT-PegSsdt-2; do
    [ -f "$work/two/acpi/$name.dat" ] || fail "no acpi/$name.dat"
  done
  [ -f "$work/two/acpi/SSDT-PegSsdt-3.dat" ] && fail "a third PegSsdt file was written"
  cmp -s "$work/two/acpi/SSDT-PegSsdt.dat" "$work/two/acpi/SSDT-PegSsdt-2.dat" ||
    fail "the two PegSsdt copies differ"
else
  fail "sadxe boot of the two-PegSsdt board"
fi

[ $failed -eq 0 ] && echo "PASS: SaSsdt region at $address, length 0x1F4; tables disassemble cleanly"
exit $failed
