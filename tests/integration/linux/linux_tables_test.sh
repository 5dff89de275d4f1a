#!/usr/bin/env bash
# Linux as the judge of a board's ACPI tables: `sadxe boot BOARD --out`, then the tables handed to
# Debian's kernel through the initrd table upgrade under QEMU (linux_judge.py says what is
# required and what is forbidden).
#   linux_tables_test.sh SADXE CACHE BOARD                 the board's tables must be accepted
#   linux_tables_test.sh SADXE CACHE --reject-unresolved IASL
#   linux_tables_test.sh SADXE CACHE --reject-dmar-overrun
# The last two prove the judge can fail: a table with an unresolved AML symbol, and a DMAR whose
# last structure passes the table end, each beside the default board's tables, must be rejected.
set -euo pipefail
sadxe=$1 cache=$2 mode=$3
here=$(cd "$(dirname "$0")" && pwd)
for tool in python3 qemu-system-x86_64 timeout; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (scripts/setup.sh installs python3 and qemu-system-x86)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
judge=(python3 "$here/linux_judge.py" --cache "$cache")

boot() {
  timeout 60 "$sadxe" boot "$@" --out "$work/out" > "$work/report.txt" ||
    { echo "FAIL: sadxe boot $*"; cat "$work/report.txt"; exit 1; }
}

case "$mode" in
  --reject-unresolved)
    boot
    timeout 60 "$4" -p "$work/Unresolved" "$here/Unresolved.asl" > "$work/iasl.log" ||
      { echo "FAIL: iasl Unresolved.asl"; cat "$work/iasl.log"; exit 1; }
    exec "${judge[@]}" --expect-reject "Could not resolve symbol|AE_NOT_FOUND" \
      "$work"/out/acpi/*.dat "$work/Unresolved.aml" ;;
  --reject-dmar-overrun)
    boot
    dmar=$(ls "$work"/out/acpi/DMAR-*.dat)
    python3 "$here/corrupt_dmar.py" "$dmar" "$work/DMAR-overrun.dat"
    exec "${judge[@]}" --expect-reject "Record passes table end|Parse DMAR table failure" \
      "$work"/out/acpi/SSDT-*.dat "$work/DMAR-overrun.dat" ;;
  *)
    boot "$mode"
    shopt -s nullglob
    exec "${judge[@]}" "$work"/out/acpi/*.dat ;;
esac
