#!/usr/bin/env bash
# Linux booted by real firmware on the tables the driver installed there: the probe application
# (efi_qemu) starts SaDxe.efi in OVMF, runs its checks, then starts Debian's kernel from its drive
# with an initrd that holds only the busybox initramfs; linux_judge.py --console judges the console.
# Usage: efi_linux_test.sh RUN_QEMU_TEST DRIVER APP CACHE [FILE...]
set -euo pipefail
run_qemu=$1 driver=$2 app=$3 cache=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/fetch_linux.sh" "$cache" >/dev/null
python3 "$here/make_initrd.py" --busybox "$cache/busybox" --init "$here/init.sh" \
  --out "$work/initrd.img"
cp "$cache/vmlinuz" "$work/vmlinuz"
printf 'initrd=\\initrd.img console=ttyS0 panic=-1' > "$work/linux-cmdline"
SADXE_QEMU_MEMORY=512M SADXE_QEMU_TIMEOUT=240 SADXE_QEMU_CONSOLE="$work/console.txt" \
  bash "$run_qemu" "$driver" "$app" "$work/vmlinuz" "$work/initrd.img" "$work/linux-cmdline" "$@"
exec python3 "$here/linux_judge.py" --cache "$cache" --console "$work/console.txt"
