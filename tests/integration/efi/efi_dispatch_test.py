#!/usr/bin/env python3
"""efi_dispatch: OVMF dispatches SaDxe from its own firmware volume, fed by the PEI module and
the policy driver built from the default board, and the result is compared with `sadxe boot`.

The probe application (probe_*.cpp, with the marker file "dispatched") loads nothing:
it checks the driver's protocols, the SaNvsArea's memory type, the SaSsdt and the register lock,
and prints the SaNvsArea and every table with this project's OEM ID. Here each SaNvsArea field
that `sadxe boot` reports for the default board is compared with the firmware's, and the
firmware's SSDTs with the simulator's (the SANV region's address and the checksum aside, which
depend on where the area was allocated). Fields whose difference QEMU's machine explains are
listed by name with the reason; any other difference fails the test.

Usage: efi_dispatch_test.py RUN_QEMU_TEST IMAGE APP SADXE
"""
import json
import os
import re
import subprocess
import sys
import tempfile

# SaNvsArea fields that QEMU's q35 machine makes differ from the simulated reference board, and
# why. Anything not named here must be equal.
NO_MEMORY_CONTROLLER = ("q35's host bridge reads 0 at the memory-controller base register 0x48, "
                        "so the driver leaves the DMA-remapping unit bases at 0")
NO_IGD = "q35 has no integrated graphics function at 0/2/0"
QEMU_EXPLAINS = {
    "DmaRemapBaseAddress1": NO_MEMORY_CONTROLLER,
    "DmaRemapBaseAddress2": NO_MEMORY_CONTROLLER,
    "IgdEnable": NO_IGD,
    "IgdVendorId": NO_IGD,
    "PackageCStateConfig": "QEMU's processor reads 0 from MSR 0xE2 (package C-state control)",
    "PackageCStateLimit": "QEMU's processor reads 0 from MSR 0xE2 (package C-state control)",
    "ProcessorSignature": "QEMU's processor model has its own CPUID signature",
    "IgdOpRegionAddress": "an address: where the firmware's allocator placed the IgdOpRegion",
    "DiscreteOpRegionAddress": "an address: where the firmware's allocator placed the discrete "
                               "OpRegion",
    "SgRootPortConfigAddress": "QEMU's processor is not a PEG processor, so the SG root port is "
                               "the chipset root port the SaDataHob names, located through "
                               "q35's (empty) private register window",
}
# Tables the simulated board installs and QEMU's machine does not, and why.
QEMU_EXPLAINS_TABLES = {
    "SSDT-PegSsdt.dat": "q35 has no PEG root port at 0/1/0, and QEMU's processor signature is not "
                        "one of the PEG processors",
}


def explained(name):
    return QEMU_EXPLAINS.get(name)


def dumps(console):
    found = {}
    for match in re.finditer(r"^SADXE-DUMP (\w+) 0x([0-9A-F]+):((?: [0-9a-f]{2})+)$", console, re.M):
        tag, offset, data = match.group(1), int(match.group(2), 16), bytes.fromhex(match.group(3))
        buffers = found.setdefault(tag, [bytearray()])
        if offset == 0 and buffers[-1]:
            buffers.append(bytearray())
        buffers[-1][offset:offset + len(data)] = data
    return found


def nvs_fields(report):
    for field in report["sa_nvs_area"]["fields"]:
        yield field["name"], int(str(field["offset"]), 0), int(field["width_bits"]) // 8


def sanv_mask(table):
    """Offsets of the SANV region's address dword and the checksum byte."""
    masked = {9}
    at = table.find(b"SANV", 3)
    if at > 0:
        masked.update(range(at + 6, at + 10))
    return masked


def main():
    run_qemu, image, app, sadxe = sys.argv[1:5]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        reference = os.path.join(work, "reference")
        report = json.loads(subprocess.run([sadxe, "boot", "--json", "--out", reference],
                                           check=True, stdout=subprocess.PIPE).stdout)
        marker = os.path.join(work, "dispatched")
        with open(marker, "w") as f:
            f.write("The firmware image ships the driver: load nothing.\n")
        console_path = os.path.join(work, "console.txt")
        env = dict(os.environ, SADXE_OVMF_CODE=image, SADXE_QEMU_CONSOLE=console_path)
        result = subprocess.run(["bash", run_qemu, image, app, marker], env=env)
        if result.returncode != 0:
            failures.append("the probe application's checks failed (see above)")
        console = open(console_path, errors="replace").read() if os.path.exists(console_path) else ""
        found = dumps(console)
        refused = [line for line in console.splitlines() if "refused a" in line and
                   "boot-script record" in line]
        if refused:
            failures.extend("the firmware refused a boot-script record: %s" % line for line in refused)
        else:
            print("accepted   every boot-script record (no refusal on the console)")

        firmware_nvs = bytes(found.get("NVS", [b""])[0])
        simulated_nvs = open(os.path.join(reference, "nvs.bin"), "rb").read()
        if len(firmware_nvs) != 500:
            failures.append("the probe printed %d SaNvsArea bytes, not 500" % len(firmware_nvs))
        else:
            for name, offset, width in nvs_fields(report):
                want = simulated_nvs[offset:offset + width]
                got = firmware_nvs[offset:offset + width]
                if want == got:
                    print("same       %-32s @0x%03X %s" % (name, offset, got[::-1].hex()))
                    continue
                reason = explained(name)
                if reason:
                    print("explained  %-32s @0x%03X firmware %s, simulator %s: %s" % (
                        name, offset, got[::-1].hex(), want[::-1].hex(), reason))
                else:
                    failures.append("SaNvsArea %s @0x%03X: firmware %s, simulator %s" % (
                        name, offset, got[::-1].hex(), want[::-1].hex()))

        firmware_ssdts = [bytes(b) for b in found.get("SSDT", [])]
        for path in sorted(os.listdir(os.path.join(reference, "acpi"))):
            if not path.startswith("SSDT-"):
                continue
            table = open(os.path.join(reference, "acpi", path), "rb").read()
            mask = sanv_mask(table)
            same = [t for t in firmware_ssdts if len(t) == len(table) and all(
                a == b for i, (a, b) in enumerate(zip(t, table)) if i not in mask)]
            if same:
                print("same       table %s (%d bytes; SANV address and checksum aside)" % (
                    path, len(table)))
            elif path in QEMU_EXPLAINS_TABLES:
                print("explained  table %s not installed: %s" % (path, QEMU_EXPLAINS_TABLES[path]))
            else:
                failures.append("table %s: the firmware installed no SSDT equal to it" % path)
        if "DMAR" in found:
            failures.append("a DMAR of ours is installed although QEMU's machine has no "
                            "remapping unit base")
        else:
            print("explained  no DMAR: q35's host bridge reads 0 at register 0x48, so no "
                  "remapping unit has a usable register base")

    for failure in failures:
        print("FAIL: %s" % failure)
    print("efi_dispatch: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
