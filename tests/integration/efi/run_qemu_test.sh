#!/usr/bin/env bash
# Boots the real-firmware test application in QEMU with OVMF and judges its console output.
#   run_qemu_test.sh DRIVER_IMAGE TEST_APP [FILE...]
# The application becomes EFI/BOOT/BOOTX64.EFI of a temporary FAT drive; the driver image and the
# extra files go to the drive's root directory. Passes only when the application's closing line
# reports "N passed, 0 failed" with N > 0; a missing line (crash, hang, no boot) fails. The driver's
# debug-log lines are shown; with SADXE_QEMU_EXPECT_LOG set, a log line holding that text must be
# among them. SADXE_QEMU_MEMORY sets the guest's memory (default 256M); SADXE_QEMU_CONSOLE names a
# file that receives the console, cleaned of escape sequences, for a judge that reads further.
set -euo pipefail

driver=$1
app=$2
shift 2

ovmf_code=${SADXE_OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
ovmf_vars=${SADXE_OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
qemu=${SADXE_QEMU:-qemu-system-x86_64}
. "$(dirname "$0")/../require_tools.sh"
require_tools efi_qemu "$qemu" qemu-system-x86
require_tools efi_qemu python3 python3
for f in "$ovmf_code" "$ovmf_vars"; do
  if [ ! -f "$f" ]; then
    echo "FAIL: efi_qemu: no firmware file $f: install the Debian package 'ovmf'" \
         "(scripts/setup.sh installs every package the tests need)" >&2
    exit 1
  fi
done
for f in "$driver" "$app" "$@"; do
  if [ ! -f "$f" ]; then
    echo "efi_qemu: missing file $f" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/esp/EFI/BOOT"
cp "$app" "$work/esp/EFI/BOOT/BOOTX64.EFI"
cp "$driver" "$work/esp/SaDxe.efi"
for f in "$@"; do
  cp "$f" "$work/esp/"
done
cp "$ovmf_vars" "$work/vars.fd"

start=$(date +%s%N)
rc=0
# QEMU runs in a process group of its own that ends whole on the deadline, on a signal and when
# this script is killed; status 124 is the deadline.
python3 "$(dirname "$0")/../process_group.py" --name efi_qemu --deadline "${SADXE_QEMU_TIMEOUT:-90}" -- \
  "$qemu" -machine q35,accel=tcg -m "${SADXE_QEMU_MEMORY:-256M}" -nographic \
  -no-reboot -nic none \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$ovmf_code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive format=raw,file=fat:rw:"$work/esp" </dev/null >"$work/console.raw" 2>&1 || rc=$?
end=$(date +%s%N)

# The console carries ANSI escape sequences and carriage returns.
sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$work/console.raw" >"$work/console.txt"
grep -E '^(PASS|FAIL|SKIP|sadxe-qemu:) ' "$work/console.txt" || true
[ -n "${SADXE_QEMU_CONSOLE:-}" ] && cp "$work/console.txt" "$SADXE_QEMU_CONSOLE"
echo "efi_qemu: QEMU exit status $rc after $(( (end - start) / 1000000 )) ms"
if [ "$rc" -eq 124 ]; then
  echo "efi_qemu: the deadline of ${SADXE_QEMU_TIMEOUT:-90} s ended QEMU's process group" >&2
elif [ "$rc" -eq 125 ]; then
  echo "efi_qemu: a process of QEMU's group outlived its end" >&2
  exit 1
fi
# The driver's debug log reaches the same serial console; its lines start with "SaDxe: ".
echo "efi_qemu: driver log:"
grep -oE 'SaDxe: .*' "$work/console.txt" | sed 's/^/  /' || echo "  (none)"
if [ -n "${SADXE_QEMU_EXPECT_LOG:-}" ] && ! grep -qF "$SADXE_QEMU_EXPECT_LOG" "$work/console.txt"; then
  echo "efi_qemu: the driver's log has no line with \"$SADXE_QEMU_EXPECT_LOG\"" >&2
  exit 1
fi

summary=$(grep -E '^sadxe-qemu: [0-9]+ passed, [0-9]+ failed$' "$work/console.txt" | tail -n 1 || true)
if [ -z "$summary" ]; then
  echo "efi_qemu: no summary line from the test application; last console output:" >&2
  tail -n 40 "$work/console.txt" >&2
  exit 1
fi
if [[ "$summary" =~ ^sadxe-qemu:\ ([0-9]+)\ passed,\ 0\ failed$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ]; then
  exit 0
fi
exit 1
