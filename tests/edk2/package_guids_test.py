#!/usr/bin/env python3
"""edk2_package_guids: SaPkg's GUIDs are the C++ driver's.

  package_guids_test.py SAPKG DRIVER_DIR EFI_DIR [--edk2 EDK2_SOURCE]

The driver's GUIDs are its `constexpr EFI_GUID kName = {...};` definitions (under DRIVER_DIR and
EFI_DIR); a DEC entry gName stands for kName. Checked:
  - every GUID of SaPkg.dec is a driver GUID of the same name, with the same value;
  - every driver GUID is in SaPkg.dec, unless it is one of EDK2's (EDK2_NAMES below);
  - every FILE FREEFORM of the FDF fragments carries the value of the DEC GUID its comment names;
  - every `extern EFI_GUID gName;` of the package's headers and every GUID macro beside it is in
    SaPkg.dec with the same value;
  - with --edk2: each of EDK2_NAMES is declared by a DEC of that EDK2 tree with the driver's value.
With --plant gName the DEC is read with that GUID's last byte changed: the run must fail.
Prints one line per GUID; any mismatch fails.
"""
import argparse
import os
import re
import sys
import uuid

# Driver GUIDs that EDK2's packages declare (a platform has them already): SaPkg leaves them out.
EDK2_NAMES = {
    "kEfiAcpi20TableGuid", "kEfiAcpiTableProtocolGuid", "kEfiCpuArchProtocolGuid",
    "kEfiDxeServicesTableGuid", "kEfiEndOfDxeEventGroupGuid", "kEfiEventReadyToBootGuid",
    "kEfiFirmwareVolume2ProtocolGuid", "kEfiHobListGuid", "kEfiLegacyBiosProtocolGuid",
    "kEfiLegacyRegion2ProtocolGuid", "kEfiPciEnumerationCompleteProtocolGuid",
    "kEfiPciIoProtocolGuid", "kEfiPciRootBridgeIoProtocolGuid", "kPcdProtocolGuid",
    "kEfiS3SaveStateProtocolGuid",
}
HEX = r"0x[0-9A-Fa-f]+"
C_GUID = re.compile(r"\{\s*(%s)\s*,\s*(%s)\s*,\s*(%s)\s*,\s*\{([^{}]*)\}\s*\}" % (HEX, HEX, HEX))
CPP_DEFINITION = re.compile(r"constexpr\s+EFI_GUID\s+(k\w+)\s*=\s*(\{[^;]*\})\s*;")
DEC_ENTRY = re.compile(r"^[ \t]*(g\w+)[ \t]*=[ \t]*(\{[^#\n]*\})", re.M)


def value(text, where):
    match = C_GUID.search(text)
    tail = [int(v, 16) for v in match.group(4).split(",")] if match else []
    if not match or len(tail) != 8:
        raise ValueError("%s: not a GUID: %s" % (where, text.strip()))
    return uuid.UUID(bytes_le=int(match.group(1), 16).to_bytes(4, "little") +
                     int(match.group(2), 16).to_bytes(2, "little") +
                     int(match.group(3), 16).to_bytes(2, "little") + bytes(tail))


def driver_guids(directories):
    found = {}
    for directory in directories:
        for root, _, files in os.walk(directory):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(root, name)
                    for match in CPP_DEFINITION.finditer(open(path).read()):
                        found["g" + match.group(1)[1:]] = value(match.group(2), path)
    return found


def dec_guids(path):
    found = {}
    for match in DEC_ENTRY.finditer(open(path).read()):
        found[match.group(1)] = value(match.group(2), "%s %s" % (path, match.group(1)))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sapkg")
    parser.add_argument("sources", nargs="+")
    parser.add_argument("--edk2")
    parser.add_argument("--plant", metavar="gNAME",
                        help="read SaPkg.dec with this GUID's last byte changed (the test must fail)")
    args = parser.parse_args()
    failures = []
    driver = driver_guids(args.sources)
    package = dec_guids(os.path.join(args.sapkg, "SaPkg.dec"))
    if args.plant in package:
        planted = bytearray(package[args.plant].bytes_le)
        planted[15] ^= 0x01
        package[args.plant] = uuid.UUID(bytes_le=bytes(planted))
        print("planted  %-36s %s" % (args.plant, str(package[args.plant]).upper()))
    if not driver or not package:
        print("FAIL: found %d driver GUIDs and %d DEC GUIDs" % (len(driver), len(package)))
        return 1

    for name, guid in sorted(package.items()):
        if name not in driver:
            failures.append("SaPkg.dec %s: the driver has no k%s" % (name, name[1:]))
        elif driver[name] != guid:
            failures.append("SaPkg.dec %s = %s, the driver's k%s = %s" % (name, guid, name[1:],
                                                                          driver[name]))
        else:
            print("same     %-36s %s" % (name, str(guid).upper()))
    edk2_names = {"g" + name[1:] for name in EDK2_NAMES}
    for name in sorted(set(driver) - set(package)):
        if name in edk2_names:
            print("EDK2's   %-36s %s" % (name, str(driver[name]).upper()))
        else:
            failures.append("the driver's k%s is neither in SaPkg.dec nor one of EDK2's" % name[1:])

    platform = os.path.join(args.sapkg, "Platform")
    for fragment in sorted(os.listdir(platform)):
        text = open(os.path.join(platform, fragment)).read()
        for match in re.finditer(r"FILE\s+FREEFORM\s*=\s*([0-9A-Fa-f-]{36})\s*\{\s*#\s*(g\w+)", text):
            guid, name = uuid.UUID(match.group(1)), match.group(2)
            if package.get(name) != guid:
                failures.append("%s: FILE FREEFORM %s is not SaPkg.dec's %s" % (fragment, guid, name))
            else:
                print("same     %-36s %s (%s)" % (name, str(guid).upper(), fragment))

    include = os.path.join(args.sapkg, "Include")
    for root, _, files in os.walk(include):
        for name in sorted(files):
            text = open(os.path.join(root, name)).read()
            for extern in re.findall(r"extern\s+EFI_GUID\s+(g\w+)\s*;", text):
                if extern not in package:
                    failures.append("%s declares %s, which SaPkg.dec lacks" % (name, extern))
            for macro in re.finditer(r"#define\s+(\w+_GUID)\s*\\\s*\n\s*(\{[^\n]*\})", text):
                guid = value(macro.group(2), name)
                if guid not in package.values():
                    failures.append("%s: %s = %s is no GUID of SaPkg.dec" % (name, macro.group(1), guid))

    if args.edk2:
        edk2 = {}
        for package_dir in ("MdePkg", "MdeModulePkg", "OvmfPkg", "UefiCpuPkg", "PcAtChipsetPkg"):
            path = os.path.join(args.edk2, package_dir, package_dir + ".dec")
            if os.path.exists(path):
                edk2.update(dec_guids(path))
        if not edk2:
            failures.append("no EDK2 DEC file under %s" % args.edk2)
        for name in sorted(edk2_names):
            if name not in driver:
                continue
            if name not in edk2:
                failures.append("%s: EDK2 declares no such GUID" % name)
            elif edk2[name] != driver[name]:
                failures.append("%s: EDK2 %s, the driver %s" % (name, edk2[name], driver[name]))
            else:
                print("EDK2 has %-36s %s" % (name, str(edk2[name]).upper()))
            if name in package:
                failures.append("%s is EDK2's and must not be declared again in SaPkg.dec" % name)

    for failure in failures:
        print("FAIL: %s" % failure)
    print("edk2_package_guids: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
