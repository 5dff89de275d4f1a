#!/usr/bin/env bash
# Puts Debian's kernel (the EFI-stub bzImage of linux-image-amd64's current version) and a static
# busybox into DEST as DEST/vmlinuz and DEST/busybox, from the Debian packages, without
# installing either: `apt-get download` and only the two files taken out of the packages. Kept
# between runs; safe to run from several tests at once (each file lands by an atomic rename).
# DEST/vmlinux is the same kernel uncompressed, for the boots without firmware (QEMU starts it
# through its PVH entry, extract_vmlinux.py); when the kernel has none, DEST/vmlinux.none says so
# and those boots take the bzImage.
# Usage: fetch_linux.sh DEST
set -euo pipefail
dest=${1:?usage: fetch_linux.sh DEST}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)  # the download below works in a folder of its own

# extract_uncompressed: DEST/vmlinux (or DEST/vmlinux.none) from DEST/vmlinuz, once.
extract_uncompressed() {
  [ -s "$dest/vmlinux" ] || [ -e "$dest/vmlinux.none" ] && return 0
  local out
  out=$(mktemp "$dest/vmlinux.XXXXXX")
  if python3 "$here/extract_vmlinux.py" "$dest/vmlinuz" "$out"; then
    chmod 644 "$out"
    mv -f "$out" "$dest/vmlinux"
  else
    rm -f "$out"
    : > "$dest/vmlinux.none"
  fi
}

if [ -s "$dest/vmlinuz" ] && [ -s "$dest/busybox" ]; then
  extract_uncompressed
  exit 0
fi
for tool in apt-get apt-cache dpkg-deb tar; do
  command -v "$tool" >/dev/null || { echo "fetch_linux: $tool is missing (Debian's apt and dpkg)"; exit 1; }
done
work=$(mktemp -d "$dest/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}
download() {
  local package
  package=$(kernel_package)
  [ -n "$package" ] && apt-get download -q "$package" busybox-static >/dev/null 2>&1
}
if ! download; then
  # Package lists missing or stale: refresh them once.
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  download || { echo "fetch_linux: apt-get download of the kernel and busybox-static failed"; exit 1; }
fi
dpkg-deb --fsys-tarfile linux-image-*.deb | tar -x --wildcards './boot/vmlinuz-*'
dpkg-deb --fsys-tarfile busybox-static_*.deb | tar -x ./bin/busybox
cp boot/vmlinuz-* "$work/vmlinuz.new" && mv -f "$work/vmlinuz.new" "$dest/vmlinuz"
cp bin/busybox "$work/busybox.new" && mv -f "$work/busybox.new" "$dest/busybox"
rm -f "$dest/vmlinux" "$dest/vmlinux.none"  # a new kernel: extract it afresh
extract_uncompressed
echo "fetch_linux: $(ls boot) and busybox in $dest"
