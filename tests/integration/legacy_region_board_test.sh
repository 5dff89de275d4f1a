#!/bin/bash
# The Legacy Region 2 calls of a board file, run by `sadxe boot` after Ready to Boot: the PAM
# registers they leave, the cache attributes they set, and the status of each call.
# Usage: legacy_region_board_test.sh SADXE SOURCE_DIR
set -u
SADXE=$1
SOURCE_DIR=$2
passed=0
failed=0
report=$("$SADXE" boot "$SOURCE_DIR/boards/legacy_region.toml") || {
  echo "FAIL: sadxe boot failed"
  echo "0 passed, 1 failed"
  exit 1
}

expect() {
  if grep -Fxq -- "  $1" <<< "$report"; then
    passed=$((passed + 1))
  else
    echo "FAIL: missing report line '$1'"
    failed=$((failed + 1))
  fi
}

# UnLock of the whole region, then Lock of 0xF0000-0xFFFFF, Decode off of 0xD8000, BootLock of
# 0xC2000+0x3000 (segments 0 and 1 whole), and a Lock that ends past 0xFFFFF.
expect "registers 0x80..0x86: 0x10 0x11 0x33 0x33 0x30 0x33 0x33"
expect "0xC4000..0xC7FFF  0x81[5:4]  DRAM read-only (write-protected)"
expect "0xC8000..0xCBFFF  0x82[1:0]  DRAM read/write"
expect "0xD8000..0xDBFFF  0x84[1:0]  PCI (not decoded to DRAM)"
expect "0xFC000..0xFFFFF  0x80[5:4]  DRAM read-only (write-protected)"
expect "SetMemoryAttributes 0xC0000..0xFFFFF WT"
expect "SetMemoryAttributes 0xF0000..0xFFFFF WP"
expect "SetMemoryAttributes 0xD8000..0xDBFFF UC"
expect "SetMemoryAttributes 0xC0000..0xC7FFF WP"
expect "board call Decode(0xD8000, 0x4000, On=0) -> EFI_SUCCESS, granularity 0x4000"
expect "board call Lock(0xFC000, 0x8000) -> EFI_INVALID_PARAMETER"
if grep -q "SetMemoryAttributes 0xFC000" <<< "$report"; then
  echo "FAIL: the refused call set an attribute"
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

# Calls given on the command line run after the board's own, on the built-in board.
report=$("$SADXE" boot --legacy-region UnLock:0xC0000:0x8000 --legacy-region Decode:0xC4000:0x4000:off)
expect "registers 0x80..0x86: 0x00 0x03 0x00 0x00 0x00 0x00 0x00"
expect "board call Decode(0xC4000, 0x4000, On=0) -> EFI_SUCCESS, granularity 0x4000"
"$SADXE" boot --legacy-region Lock:0xC0000 > /dev/null 2>&1
status=$?
if [ "$status" -eq 2 ]; then
  passed=$((passed + 1))
else
  echo "FAIL: a malformed --legacy-region exits with $status, not 2"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
