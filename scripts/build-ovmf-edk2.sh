#!/usr/bin/env bash
# Builds OVMF (OvmfPkgX64.dsc, RELEASE, GCC5) with EDK2's own build from Debian's edk2 source
# package, with the sa-dxe package (edk2/SaPkg) added through its DSC and FDF fragments.
#
#   build-ovmf-edk2.sh WORK OUT SADXE_EFI POLICY_EFI PEI_EFI TABLE_MANIFEST
#
# WORK caches what is slow to make again: the downloaded and unpacked source (WORK/src) and the
# built BaseTools; each run stages the package afresh into the source tree (WORK/src/SaPkg),
# restores OVMF's DSC and FDF from their pristine copies and adds the fragments' !include lines.
# OUT receives OVMF_CODE.fd, OVMF_VARS.fd and SaInfo.efi (the package's C consumer).
# TABLE_MANIFEST lists the driver's ACPI files, one per line: GUID NAME FILE (one raw section).
# JOBS sets the build's threads (default: nproc).
set -euo pipefail

if [ $# -ne 6 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
work=$(mkdir -p "$1" && cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
sadxe_efi=$3 policy_efi=$4 pei_efi=$5 manifest=$6
here=$(cd "$(dirname "$0")" && pwd)
package=$here/../edk2/SaPkg
jobs=${JOBS:-$(nproc)}
src=$work/src

step() { echo "build-ovmf-edk2: $*" >&2; }
seconds() { date +%s%N; }
elapsed() { local ms=$((($(date +%s%N) - $1) / 1000000)); printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100)); }

for f in "$sadxe_efi" "$policy_efi" "$pei_efi" "$manifest"; do
  [ -f "$f" ] || { echo "build-ovmf-edk2: missing input $f" >&2; exit 1; }
done
for tool in nasm iasl python3 dpkg-source make gcc; do
  command -v "$tool" > /dev/null || {
    echo "build-ovmf-edk2: $tool missing (scripts/setup.sh installs the packages)" >&2; exit 1; }
done

# ---- 1. Debian's edk2 source package, once per WORK --------------------------------------
# APT here knows binary packages only. A list of our own gets deb-src lines with the URIs,
# suites and components of the machine's binary sources, so no system file changes.
deb_src_lines() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush() {
           if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "")
             { n = split(uris, u, " "); m = split(suites, s, " ");
               for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                 printf "deb-src%s %s %s %s\n", (key != "" ? " [signed-by=" key "]" : ""),
                        u[i], s[j], comps }
           types = uris = suites = comps = key = "" }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         { field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "")
           if (field == "types") types = $0; else if (field == "uris") uris = $0
           else if (field == "suites") suites = $0; else if (field == "components") comps = $0
           else if (field == "signed-by") key = $0 }
         END { flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$file"
  done
}

if [ ! -f "$src/.unpacked" ]; then
  start=$(seconds)
  apt_dir=$work/apt
  rm -rf "$apt_dir" "$work/download" "$src"
  mkdir -p "$apt_dir/lists/partial" "$work/download"
  deb_src_lines | sort -u > "$apt_dir/deb-src.list"
  [ -s "$apt_dir/deb-src.list" ] || {
    echo "build-ovmf-edk2: no binary APT source to derive a deb-src entry from" >&2; exit 1; }
  apt_options=(-o Dir::Etc::SourceList="$apt_dir/deb-src.list" -o Dir::Etc::SourceParts=/nonexistent
               -o Dir::State::Lists="$apt_dir/lists")
  step "fetching Debian's edk2 source package"
  apt-get "${apt_options[@]}" update -q > "$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; exit 1; }
  (cd "$work/download" && apt-get "${apt_options[@]}" source --download-only -q edk2) \
    > "$apt_dir/source.log" 2>&1 || { cat "$apt_dir/source.log" >&2; exit 1; }
  step "unpacking"
  dpkg-source -x "$work"/download/edk2_*.dsc "$src.tmp" > "$apt_dir/unpack.log" 2>&1 ||
    { cat "$apt_dir/unpack.log" >&2; exit 1; }
  mv "$src.tmp" "$src"
  cp "$src/OvmfPkg/OvmfPkgX64.dsc" "$src/OvmfPkg/OvmfPkgX64.dsc.pristine"
  cp "$src/OvmfPkg/OvmfPkgX64.fdf" "$src/OvmfPkg/OvmfPkgX64.fdf.pristine"
  touch "$src/.unpacked"
  step "source ready in $(elapsed "$start") s"
fi

# ---- 2. BaseTools, once per WORK -----------------------------------------------------------
if [ ! -f "$src/.basetools" ]; then
  start=$(seconds)
  step "building BaseTools ($jobs jobs)"
  # BaseTools' own test step runs "python" unless PYTHON_COMMAND names another; a fresh Debian
  # machine has python3 only.
  PYTHON_COMMAND=python3 make -C "$src/BaseTools" -j "$jobs" > "$work/basetools.log" 2>&1 ||
    { tail -n 40 "$work/basetools.log" >&2; exit 1; }
  touch "$src/.basetools"
  step "BaseTools built in $(elapsed "$start") s"
fi

# ---- 3. The package, staged with the project's images --------------------------------------
rm -rf "$src/SaPkg"
cp -r "$package" "$src/SaPkg"
cp "$sadxe_efi" "$src/SaPkg/Binaries/SaDxe/SaDxe.efi"
cp "$policy_efi" "$src/SaPkg/Binaries/SaPolicyDxe/SaPolicyDxe.efi"
cp "$pei_efi" "$src/SaPkg/Binaries/SaHobPei/SaHobPei.efi"
# The FDF fragment names each table file Binaries/Tables/NAME.aml; the manifest says which bytes.
mkdir -p "$src/SaPkg/Binaries/Tables"
while read -r guid name files; do
  [ -n "$guid" ] || continue
  case "$files" in *,*)
    echo "build-ovmf-edk2: $manifest: $name has several sections; the FDF fragment gives each" \
         "table file one RAW section" >&2
    exit 1 ;;
  esac
  cp "$files" "$src/SaPkg/Binaries/Tables/$name.aml"
done < "$manifest"
for name in $(sed -n 's/.*SECTION RAW = SaPkg\/Binaries\/Tables\/\([A-Za-z0-9]*\)\.aml.*/\1/p' \
                "$src/SaPkg/Platform/SaDxe.fdf.inc"); do
  [ -f "$src/SaPkg/Binaries/Tables/$name.aml" ] || {
    echo "build-ovmf-edk2: $manifest has no file $name, which the FDF fragment ships" >&2; exit 1; }
done

# ---- 4. OVMF's DSC and FDF with the fragments' !include lines ------------------------------
dsc=$src/OvmfPkg/OvmfPkgX64.dsc fdf=$src/OvmfPkg/OvmfPkgX64.fdf
cp "$dsc.pristine" "$dsc"
printf '\n# sa-dxe (SaPkg/Platform/SaPkg.dsc.inc)\n[Components]\n!include SaPkg/Platform/SaPkg.dsc.inc\n' \
  >> "$dsc"
# Each !include goes at the end of its volume's section, before the next section header.
awk 'function put() { if (pending != "") { print pending; pending = "" } }
     /^\[/ { put() }
     { print }
     /^\[FV\.PEIFV\]/ { pending = "!include SaPkg/Platform/SaPei.fdf.inc\n" }
     /^\[FV\.DXEFV\]/ { pending = "!include SaPkg/Platform/SaDxe.fdf.inc\n" }
     END { put(); print "\n!include SaPkg/Platform/SaRules.fdf.inc" }' "$fdf.pristine" > "$fdf"
for fragment in SaPei SaDxe SaRules; do
  grep -q "!include SaPkg/Platform/$fragment.fdf.inc" "$fdf" || {
    echo "build-ovmf-edk2: no place for $fragment.fdf.inc in OvmfPkgX64.fdf" >&2; exit 1; }
done

# ---- 5. EDK2's build -----------------------------------------------------------------------
# Only what the tests boot: no shell (the probe application and SaInfo boot from the drive), so
# no secure-boot stack either (Debian's patched shell is what links its variable library; without
# it the build leaves out the cryptographic library, a third of the build), no TPM, and of the
# network stack the smallest configuration EDK2's DSC accepts (IPv4, without IPv6, HTTP, TLS or
# iSCSI: with neither the shell nor a network stack, OVMF's DSC sets a network PCD that no module
# declares, and EDK2's build refuses it). Every test runs QEMU without a network card.
start=$(seconds)
step "building OVMF with SaPkg ($jobs jobs)"
(
  cd "$src"
  export PYTHON_COMMAND=python3 WORKSPACE=$src
  unset PACKAGES_PATH EDK_TOOLS_PATH CONF_PATH
  set +u --  # edksetup.sh reads the positional parameters as its options
  . ./edksetup.sh > /dev/null
  set -u
  # The binary modules' .depex files, from their INFs' [Depex] expressions.
  for inf in SaPkg/Binaries/*/*.inf; do
    python3 "$here/edk2-depex.py" "$src" "$inf" "${inf%.inf}.depex"
  done
  build -q -a X64 -t GCC5 -b RELEASE -n "$jobs" -p OvmfPkg/OvmfPkgX64.dsc \
    -DFD_SIZE_4MB -DBUILD_SHELL=FALSE -DSECURE_BOOT_ENABLE=FALSE -DNETWORK_ENABLE=TRUE \
    -DNETWORK_IP4_ENABLE=TRUE -DNETWORK_IP6_ENABLE=FALSE -DNETWORK_SNP_ENABLE=FALSE \
    -DNETWORK_VLAN_ENABLE=FALSE -DNETWORK_TLS_ENABLE=FALSE -DNETWORK_HTTP_BOOT_ENABLE=FALSE \
    -DNETWORK_ISCSI_ENABLE=FALSE
) > "$work/build.log" 2>&1 || { grep -E 'error|Error' "$work/build.log" | tail -n 30 >&2
                                 tail -n 20 "$work/build.log" >&2; exit 1; }
step "OVMF built in $(elapsed "$start") s"

fv=$src/Build/OvmfX64/RELEASE_GCC5/FV
cp "$fv/OVMF_CODE.fd" "$fv/OVMF_VARS.fd" "$out/"
cp "$src/Build/OvmfX64/RELEASE_GCC5/X64/SaInfo.efi" "$out/"
cp "$fv/Guid.xref" "$out/" 2>/dev/null || true
step "images in $out"
