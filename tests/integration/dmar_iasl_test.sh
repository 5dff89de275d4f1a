#!/bin/bash
# The DMAR copies that `sadxe boot --out` writes, read back by iasl's disassembler for several
# boards: no checksum, length or truncation complaint, and the structures each board implies.
# Usage: dmar_iasl_test.sh SADXE IASL SOURCE_DIR
set -u
SADXE=$1
IASL=$2
SOURCE_DIR=$3
. "$(dirname "$0")/require_tools.sh"
require_tools acpi_dmar_iasl "$IASL" acpica-tools
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
passed=0
failed=0

fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# Disassembles one table; prints the listing (stdout, stderr and the .dsl together).
disassemble() {
  local table=$1 dir
  dir=$(mktemp -d -p "$WORK")
  cp "$table" "$dir/table.dat"
  (cd "$dir" && timeout -k 5 60 "$IASL" -d table.dat > iasl.out 2>&1)
  cat "$dir/iasl.out" "$dir/table.dsl" 2>/dev/null
}

# check BOARD_LABEL LISTING_FILE PATTERN WANT(yes|no) WHAT
check() {
  local label=$1 listing=$2 pattern=$3 want=$4 what=$5
  if grep -Eq -- "$pattern" "$listing"; then
    [ "$want" = yes ] && passed=$((passed + 1)) || fail "$label: $what (found '$pattern')"
  else
    [ "$want" = no ] && passed=$((passed + 1)) || fail "$label: $what (missing '$pattern')"
  fi
}

# Expectations per board: label, board argument, then lines "yes|no<TAB>pattern<TAB>what" that
# hold for the first copy.
run_board() {
  local label=$1 board=$2 expectations=$3
  local out="$WORK/$label"
  if ! "$SADXE" boot $board --out "$out" > "$WORK/$label.report" 2>&1; then
    fail "$label: sadxe boot failed"
    cat "$WORK/$label.report"
    return
  fi
  local copies=("$out"/dmar/copy-*.dat)
  if [ ! -e "${copies[0]}" ]; then
    fail "$label: no DMAR copy written"
    return
  fi
  local installed=("$out"/acpi/DMAR*.dat)
  [ -e "${installed[0]}" ] && passed=$((passed + 1)) || fail "$label: no installed DMAR written"
  local n=0 last=""
  for copy in $(ls "$out"/dmar/copy-*.dat | sort -V); do
    n=$((n + 1))
    last=$copy
    local listing="$WORK/$label-copy$n.txt"
    disassemble "$copy" > "$listing"
    check "$label copy $n" "$listing" "Incorrect checksum" no "checksum"
    check "$label copy $n" "$listing" "Invalid" no "no invalid field or length"
    check "$label copy $n" "$listing" "terminates" no "no truncated structure"
    check "$label copy $n" "$listing" "Signature : \"DMAR\"" yes "disassembled as a DMAR"
    if [ $n -eq 1 ]; then
      while IFS=$'\t' read -r want pattern what; do
        [ -z "$want" ] && continue
        check "$label copy 1" "$listing" "$pattern" "$want" "$what"
      done <<< "$expectations"
    fi
  done
  # The installed table is the last copy; a later copy (End of DXE) has the IGD's scopes back.
  cmp -s "$last" "${installed[0]}" && passed=$((passed + 1)) ||
    fail "$label: the installed DMAR is not the last copy"
  if [ $n -gt 1 ]; then
    check "$label copy $n" "$WORK/$label-copy$n.txt" "PCI Path : 02,00" yes "IGD scopes in the last copy"
  fi
}

TAB=$'\t'
run_board default "" "\
yes${TAB}Table Length : 00000090${TAB}152 - 8 bytes: no IGD unit, no stolen memory, one USB scope
yes${TAB}\\[025h 0037   1\\] +Flags : 01${TAB}interrupt remapping flag only
yes${TAB}Device Scope Type : 03 \\[IOAPIC Device\\]${TAB}I/O APIC scope
yes${TAB}Device Scope Type : 04 \\[Message-capable HPET Device\\]${TAB}HPET scope
yes${TAB}Register Base Address : 00000000FED91000${TAB}include-all unit base from MCHBAR
no${TAB}Register Base Address : 00000000FED90000${TAB}no IGD unit in the first copy
no${TAB}PCI Path : 02,00${TAB}no IGD scope in the first copy
yes${TAB}PCI Path : 14,00${TAB}USB host controller scope
no${TAB}PCI Path : 14,01${TAB}absent USB device controller dropped
yes${TAB}PCI Path : 16,07${TAB}host-interface scope
yes${TAB}Base Address : 000000003B000000${TAB}USB region base
yes${TAB}End Address \\(limit\\) : 000000003C3FFFFF${TAB}host-interface region limit"

run_board remap-off "$SOURCE_DIR/boards/remap_off.toml" "\
yes${TAB}Table Length : 00000088${TAB}136 bytes: unit without scopes, both USB scopes
yes${TAB}\\[025h 0037   1\\] +Flags : 06${TAB}x2APIC opt-out and DMA control opt-in, no remapping
no${TAB}IOAPIC Device${TAB}no I/O APIC scope without interrupt remapping
no${TAB}HPET Device${TAB}no HPET scope without interrupt remapping
yes${TAB}\\[032h 0050   2\\] +Length : 0010${TAB}include-all unit kept with no scopes
yes${TAB}PCI Path : 14,00${TAB}USB host controller scope
yes${TAB}PCI Path : 14,01${TAB}USB device controller scope
no${TAB}PCI Path : 02,00${TAB}no IGD scope in the first copy"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
