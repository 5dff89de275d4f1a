#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, when it is missing. Quiet when
# nothing is missing; apt's output is shown only when an install fails.
set -euo pipefail

# The one list: add a package here, with what needs it, when a build step or a test needs a tool.
packages=(
  cmake ninja-build make            # the build (Ninja for scripts/, Unix Makefiles for users)
  g++ clang lld libclang-rt-14-dev  # host compilers, the UEFI image (clang, lld-link), sanitizers
  libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev libcli11-dev nlohmann-json3-dev
  acpica-tools                      # iasl: the fixtures, the ACPI integration tests
  python3                           # fixtures/set_creator.py, the integration tests
  llvm                              # llvm-objdump: driver_freestanding
  qemu-system-x86 ovmf              # efi_qemu: the driver in real firmware
  uefitool-cli                      # UEFIExtract: fwimage_uefitool
  nasm uuid-dev build-essential dpkg-dev  # EDK2's build of OVMF with SaPkg (build-ovmf-edk2.sh;
                                          # also acpica-tools and python3 above)
  pciutils                          # lspci, for the PCI tests to come
  librsvg2-bin                      # rsvg-convert: sadxe_address_map renders the memory map
  zip unzip                         # seed corpora of the fuzzing-service build (fuzz_infra_build)
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo > /dev/null || { echo "setup: run as root, or install sudo" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
log=$(mktemp "${TMPDIR:-/tmp}/sadxe-setup.XXXXXX")
if ! { "${sudo_cmd[@]}" apt-get update -q &&
       DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q \
         --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "setup: apt-get failed (log above, also in $log)" >&2
  exit 1
fi
rm -f "$log"
