#!/usr/bin/env bash
# Compiles every driver/**/*.cpp, found at run time, for the UEFI target with the freestanding
# flags of the image build, so that nothing host-only creeps into driver/:
#   driver_freestanding.sh CXX LINK FLAGS_FILE SOURCE_ROOT [LLVM_OBJDUMP]
# Fails on a compile error or warning (a standard-library header, a global that needs a run-time
# constructor), on an object with a static-constructor or TLS section, and on a link of the
# objects with the firmware backend that leaves a symbol undefined (a runtime helper such as
# __chkstk, _fltused, __udivti3, operator delete or a thread-safe-static guard).
set -euo pipefail

cxx=$1
link=$2
flags_file=$3
root=$4
objdump=${5:-llvm-objdump}
. "$(dirname "$0")/../require_tools.sh"
require_tools driver_freestanding "$cxx" clang "$link" lld "$objdump" llvm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t sources < <(cd "$root" && find driver -name '*.cpp' | sort)
if [ ${#sources[@]} -eq 0 ]; then
  echo "driver_freestanding: no driver sources under $root/driver" >&2
  exit 1
fi

failed=0
objects=()
for src in "${sources[@]}"; do
  obj="$work/$(echo "$src" | tr '/.' '__').obj"
  if ! "$cxx" @"$flags_file" -I"$root" -c "$root/$src" -o "$obj"; then
    echo "driver_freestanding: $src does not compile freestanding" >&2
    failed=1
    continue
  fi
  sections=$("$objdump" -h "$obj" | awk '{print $2}')
  if grep -qE '^\.CRT\$|^\.tls' <<<"$sections"; then
    echo "driver_freestanding: $src has a static-constructor or thread-local section" >&2
    failed=1
  fi
  objects+=("$obj")
done
[ "$failed" -eq 0 ] || exit 1

backend_objects=()
for src in $(cd "$root" && find efi -maxdepth 1 -name '*.cpp' | sort); do
  obj="$work/$(echo "$src" | tr '/.' '__').obj"
  "$cxx" @"$flags_file" -I"$root" -c "$root/$src" -o "$obj"
  backend_objects+=("$obj")
done
if ! "$link" /nodefaultlib /machine:x64 /debug:none /opt:ref /subsystem:efi_boot_service_driver \
    /entry:_ModuleEntryPoint /out:"$work/SaDxe.efi" "${objects[@]}" "${backend_objects[@]}"; then
  echo "driver_freestanding: the driver objects do not link as a UEFI image" >&2
  exit 1
fi
echo "driver_freestanding: ${#sources[@]} driver sources compile and link freestanding"
