#!/usr/bin/env python3
"""edk2_sainfo: SaPkg's C consumer, in OVMF built by EDK2, agrees with the simulator.

SaInfo.efi (edk2/SaPkg/Application/SaInfo, built by EDK2's build against the package's headers)
boots as the drive's BOOTX64.EFI of the image the same build made, after the firmware has
dispatched SaDxe with the board's inputs (its PEI module and policy driver). It prints the
SaNvsArea by field (through the package's SA_NVS_AREA) and as bytes, the IgdOpRegion header, and
translations through the address-translation protocol. Checked against `sadxe boot --json` and
`sadxe translate --json` of the same board (the built-in default board):
  - the three protocols are found exactly when the simulated boot installs them;
  - each SaNvsArea field `sadxe boot` reports is printed, its value through the C layout equals
    the bytes at the simulator's offset (a member at a wrong offset fails), and equals the
    simulator's value unless QEMU's machine explains the difference (efi_dispatch's reasons);
  - the IgdOpRegion header fields equal the simulator's (the same rule), and the SaNvsArea
    points at the OpRegion;
  - the translations: with the memory controller's register block enabled (host-bridge register
    0x48 bit 0) every answer equals `sadxe translate`; with it disabled, as on QEMU's q35, every
    call must return EFI_UNSUPPORTED and leave its output unwritten, as the protocol promises.

Usage: sainfo_test.py EDK2_OUT SADXE EFI_DISPATCH_TEST
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import process_group  # noqa: E402

OPREGION_EXPLAINS = {
    "PlatformConfig": "bit 7 (a display device off bus 0): the simulated board has a graphics "
                      "device below its PEG root port, q35's display device is on bus 0",
}
UNWRITTEN8, UNWRITTEN16, UNWRITTEN32 = 0xAA, 0xAAAA, 0xAAAAAAAA


def boot(out, work):
    esp = os.path.join(work, "esp")
    os.makedirs(os.path.join(esp, "EFI", "BOOT"))
    shutil.copy(os.path.join(out, "SaInfo.efi"), os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"))
    shutil.copy(os.path.join(out, "OVMF_VARS.fd"), os.path.join(work, "vars.fd"))
    command = ["qemu-system-x86_64", "-machine", "q35,accel=tcg",
               "-m", "256M", "-nographic", "-no-reboot", "-nic", "none",
               "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=%s" %
               os.path.join(out, "OVMF_CODE.fd"),
               "-drive", "if=pflash,format=raw,unit=1,file=%s" % os.path.join(work, "vars.fd"),
               "-drive", "format=raw,file=fat:rw:%s" % esp]
    # QEMU in a process group of its own, ended whole on the deadline, a failure or a signal.
    console = os.path.join(work, "console.txt")
    with open(console, "wb") as f, process_group.Group("edk2_sainfo", deadline=120) as group:
        group.start(command, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)
        if group.wait() is None:
            print("edk2_sainfo: the deadline of 120 s ended QEMU")
    with open(console, "rb") as f:
        raw = f.read().decode(errors="replace")
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", raw).replace("\r", "")


def sadxe_json_lines(sadxe, arguments):
    result = subprocess.run([sadxe, "translate", "--json"] + arguments, stdout=subprocess.PIPE)
    return [json.loads(line) for line in result.stdout.decode().splitlines() if line.strip()]


def main():
    out, sadxe, dispatch_test = sys.argv[1:4]
    # efi_dispatch's reasons for the differences QEMU's machine explains.
    sys.path.insert(0, os.path.dirname(os.path.abspath(dispatch_test)))
    import efi_dispatch_test as dispatch
    failures = []
    report = json.loads(subprocess.run([sadxe, "boot", "--json"], check=True,
                                       stdout=subprocess.PIPE).stdout)
    with tempfile.TemporaryDirectory() as work:
        console = boot(out, work)
    lines = [line[len("SAINFO "):] for line in console.splitlines() if line.startswith("SAINFO ")]
    if "done" not in lines:
        print(console[-3000:])
        print("FAIL: SaInfo did not finish (no \"SAINFO done\")")
        return 1

    # Protocols.
    installed = {p["name"] for p in report["protocols"]}
    for name, simulated in (("SaNvsArea", "SaNvsAreaProtocol"), ("IgdOpRegion", "IgdOpRegionProtocol"),
                            ("AddressTranslation", "AddressTranslationProtocol")):
        status = next((l.split(" ", 2)[2] for l in lines if l.startswith("protocol %s " % name)), None)
        want = "Success" if simulated in installed else "Not Found"
        if status != want:
            failures.append("protocol %s: SaInfo found %s, the simulated boot says %s" % (name, status, want))
        else:
            print("same       protocol %s: %s" % (name, status))

    # SaNvsArea: the fields through the C layout, the bytes, the simulator.
    printed = dict(re.fullmatch(r"field (\S+) 0x([0-9A-Fa-f]+)", l).groups()
                   for l in lines if l.startswith("field "))
    dump = bytearray()
    for l in lines:
        match = re.fullmatch(r"nvs 0x([0-9A-Fa-f]+):((?: [0-9A-Fa-f]{2})+)", l)
        if match:
            assert int(match.group(1), 16) == len(dump), "dump lines out of order"
            dump += bytes.fromhex(match.group(2))
    if len(dump) != 500:
        failures.append("SaInfo printed %d SaNvsArea bytes, not 500" % len(dump))
    for field in report["sa_nvs_area"]["fields"]:
        name, offset, width = field["name"], int(str(field["offset"]), 0), int(field["width_bits"]) // 8
        if name not in printed:
            failures.append("SaInfo prints no field %s (SaPkg's SA_NVS_AREA or SaInfo lacks it)" % name)
            continue
        through_layout = int(printed[name], 16)
        in_bytes = int.from_bytes(dump[offset:offset + width], "little")
        if through_layout != in_bytes:
            failures.append("%s: 0x%X through SA_NVS_AREA, 0x%X at the simulator's offset 0x%03X: "
                            "the C layout puts the field elsewhere" % (name, through_layout, in_bytes, offset))
            continue
        simulated = int(str(field["value"]), 0)
        if simulated == through_layout:
            print("same       %-28s @0x%03X 0x%X" % (name, offset, through_layout))
        elif dispatch.explained(name):
            print("explained  %-28s firmware 0x%X, simulator 0x%X: %s" % (
                name, through_layout, simulated, dispatch.explained(name)))
        else:
            failures.append("SaNvsArea %s: SaInfo 0x%X, simulator 0x%X" % (name, through_layout, simulated))

    # IgdOpRegion header.
    opregion = dict(l.split(" ", 2)[1:] for l in lines if l.startswith("opregion "))
    if "Signature" in opregion:
        for field in report["graphics"]["igd_opregion"]["fields"]:
            name = field["name"]
            if name not in opregion:
                continue
            want = field.get("text", field.get("value"))
            got = opregion[name]
            if name != "Signature":
                want, got = int(want, 16), int(got, 16)
            if want == got:
                print("same       IgdOpRegion %-16s %s" % (name, opregion[name]))
            elif name in OPREGION_EXPLAINS:
                print("explained  IgdOpRegion %-16s firmware %s, simulator %s: %s" % (
                    name, opregion[name], field.get("value"), OPREGION_EXPLAINS[name]))
            else:
                failures.append("IgdOpRegion %s: SaInfo %s, simulator %s" % (name, got, want))
        if opregion.get("nvs-points-here") != "yes":
            failures.append("the SaNvsArea's IgdOpRegionAddress is not the protocol's OpRegion")

    # Translations.
    bridge = next((l for l in lines if l.startswith("host-bridge ")), "")
    match = re.fullmatch(r"host-bridge mchbar 0x([0-9A-Fa-f]+) pciexbar 0x([0-9A-Fa-f]+)", bridge)
    if not match:
        failures.append("SaInfo printed no host-bridge line")
        mchbar_enabled = False
    else:
        mchbar_enabled = bool(int(match.group(1), 16) & 1)
    to_dram = [re.fullmatch(r"to-dram 0x([0-9A-Fa-f]+) (.+?) ((?:\d+,){6}\d+) reserved 0x([0-9A-Fa-f]+)", l)
               for l in lines if l.startswith("to-dram ")]
    to_system = [re.fullmatch(r"to-system ((?:\d+,){6}\d+) (.+?) 0x([0-9A-Fa-f]+)", l)
                 for l in lines if l.startswith("to-system ")]
    if not to_dram or not to_system or None in to_dram or None in to_system:
        failures.append("SaInfo's translation lines are missing or malformed")
        to_dram, to_system = [m for m in to_dram if m], [m for m in to_system if m]
    simulated_dram = sadxe_json_lines(sadxe, ["0x" + m.group(1) for m in to_dram])
    for m, sim in zip(to_dram, simulated_dram):
        address, status, coordinates = m.group(1), m.group(2), [int(v) for v in m.group(3).split(",")]
        d = sim.get("dram") or {}
        want = [d.get(k) for k in ("channel", "dimm", "rank", "bank_group", "bank", "row", "column")]
        if mchbar_enabled:
            if status != ("Success" if sim["ok"] else "Unsupported") or (sim["ok"] and coordinates != want):
                failures.append("to DRAM 0x%s: SaInfo %s %s, sadxe %s" % (address, status, coordinates, want))
            else:
                print("same       0x%s -> %s" % (address, coordinates))
        elif status == "Unsupported" and coordinates == [UNWRITTEN8] * 5 + [UNWRITTEN32, UNWRITTEN16] \
                and int(m.group(4), 16) == UNWRITTEN8:
            print("explained  0x%s: Unsupported, output unwritten (sadxe: %s): the memory "
                  "controller's register block reads 0 at host-bridge register 0x48 on q35" % (address, want))
        else:
            failures.append("to DRAM 0x%s with the register block disabled: %s %s, want "
                            "Unsupported and the output unwritten" % (address, status, coordinates))
    simulated_system = sadxe_json_lines(sadxe, sum((["--dram", m.group(1)] for m in to_system), []))
    for m, sim in zip(to_system, simulated_system):
        coordinates, status, address = m.group(1), m.group(2), int(m.group(3), 16)
        if mchbar_enabled:
            if status != ("Success" if sim["ok"] else "Unsupported") or (
                    sim["ok"] and address != int(sim["address"], 16)):
                failures.append("to system %s: SaInfo %s 0x%X, sadxe %s" % (coordinates, status, address,
                                                                            sim.get("address")))
            else:
                print("same       %s -> 0x%X" % (coordinates, address))
        elif status == "Unsupported" and address == 0xAAAAAAAAAAAAAAAA:
            print("explained  %s: Unsupported, output unwritten (sadxe: %s): no memory-controller "
                  "registers on q35" % (coordinates, sim.get("address")))
        else:
            failures.append("to system %s with the register block disabled: %s 0x%X, want "
                            "Unsupported and the output unwritten" % (coordinates, status, address))

    for failure in failures:
        print("FAIL: %s" % failure)
    print("edk2_sainfo: %s" % ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
