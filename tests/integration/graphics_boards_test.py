#!/usr/bin/env python3
"""The graphics sample boards through `sadxe boot --json --out`: the OpRegion files and the
report's graphics section, judged byte by byte against what each board describes.

Usage: graphics_boards_test.py SADXE SOURCE_DIR
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

sadxe, source = sys.argv[1], sys.argv[2]
failures = []
passed = 0


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(f"{name} {detail}")
        print(f"FAIL: {name} {detail}")


def boot(board):
    """The JSON report and a reader of the OpRegion files --out wrote."""
    with tempfile.TemporaryDirectory(prefix="sadxe-graphics-") as out:
        args = [sadxe, "boot", "--json", "--out", out]
        if board:
            args.insert(2, os.path.join(source, "boards", board + ".toml"))
        result = subprocess.run(args, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            print(result.stderr)
        report = json.loads(result.stdout)
        files = {}
        for name in ("opregion.bin", "discrete-opregion.bin"):
            path = os.path.join(out, name)
            files[name] = open(path, "rb").read() if os.path.exists(path) else None
    return report, files.get


# The default board: the OpRegion header as the operating system's graphics driver reads it.
report, read = boot(None)
opregion = read("opregion.bin")
check("default: opregion.bin is 8192 bytes", opregion is not None and len(opregion) == 8192)
check("default: signature", opregion[:16] == b"VexilGraphicsMem")
check("default: size 8 KB, version, mailboxes",
      struct.unpack_from("<IIxxxx", opregion, 0x10)[:2] == (8, 0x02000000)
      and struct.unpack_from("<I", opregion, 0x58)[0] == 0x1F)
check("default: PlatformConfig bits 1, 7 (card on bus 1) and 8",
      struct.unpack_from("<I", opregion, 0x60)[0] == 0x182)
dmar = report["graphics"]["dmar"]["installed"]
check("default: installed DMAR has the IGD unit and stolen memory",
      dmar["igd_unit_base"] == "0xFED90000"
      and dmar["igd_stolen_memory"] == {"base": "0x7B800000", "limit": "0x7FFFFFFF"})

# Switchable graphics mode 2: the discrete OpRegion is the ROM from 0x1000 to 32 KB, starting
# with the ROM's VBT; the ROM ran once with the secondary bus in AH.
report, read = boot("sg-mode2-peg")
discrete = read("discrete-opregion.bin")
check("sg-mode2-peg: discrete-opregion.bin is 0x7000 bytes",
      discrete is not None and len(discrete) == 0x7000)
check("sg-mode2-peg: it starts with the ROM's VBT", discrete[:4] == b"$VBT"
      and struct.unpack_from("<H", discrete, 0x18)[0] == 0x1800)
check("sg-mode2-peg: discrete device points at it",
      report["graphics"]["discrete_opregion"]["device"] == "1/0/0")
runs = report["graphics"]["video_rom_runs"]
check("sg-mode2-peg: one video ROM run below 640 KB with AH = 1",
      len(runs) == 1 and runs[0]["ah"] == "0x01" and int(runs[0]["segment"], 16) * 16 + 0x10000 <= 0xA0000
      and runs[0]["first_bytes"].startswith("55 AA 40 00"))
tables = [(t["signature"], t["oem_table_id"]) for t in report["acpi_tables"] if t["installed"]]
check("sg-mode2-peg: SgPeg installed", ("SSDT", "SgPeg") in tables, str(tables))
fields = {f["name"]: f["value"] for f in report["graphics"]["sg_nvs_fields"]}
check("sg-mode2-peg: SG fields", fields.get("SgMode") == "0x02"
      and fields.get("SgRootPortConfigAddress") == "0xF8008000"
      and fields.get("PegSecondaryBus[0]") == "0x01" and fields.get("Peg0EndpointCapOffset") == "0x70",
      str(fields))

# Legacy boot: VBT and VBIOS version from the ROM at 0xC0000, no GOP version.
report, read = boot("legacy-video-rom")
opregion = read("opregion.bin")
check("legacy-video-rom: VbiosVersion from VBT bytes 0x4F..0x52", opregion[0x38:0x3C] == b"2041")
check("legacy-video-rom: the ROM's VBT, 0x1400 bytes",
      opregion[0x400:0x404] == b"$VBT" and struct.unpack_from("<H", opregion, 0x418)[0] == 0x1400
      and opregion[0x400 + 0x4F:0x400 + 0x53] == b"2041")
check("legacy-video-rom: GopVersion stays empty", opregion[0x64:0x84] == bytes(32))

# VBT in memory: limited to 0x1800 bytes, with the graphics output driver's version.
report, read = boot("vbt-in-memory")
opregion = read("opregion.bin")
check("vbt-in-memory: GopVersion", opregion[0x64:0x64 + 20] == "17.0.1034\0".encode("utf-16-le"))
check("vbt-in-memory: VBT cut to the policy's 0x1800 bytes",
      struct.unpack_from("<H", opregion, 0x418)[0] == 0x1800 and opregion[0x400 + 0x17FF] != 0
      and opregion[0x400 + 0x1800:] == bytes(0x2000 - 0x400 - 0x1800))
check("vbt-in-memory: no VbiosVersion", opregion[0x38:0x3C] == bytes(4))

# No integrated graphics: a zeroed block and no protocol.
report, read = boot("no-igd")
opregion = read("opregion.bin")
check("no-igd: opregion.bin is 8192 zero bytes", opregion == bytes(8192))
names = [p["name"] for p in report["protocols"]]
check("no-igd: no IgdOpRegionProtocol", "IgdOpRegionProtocol" not in names, str(names))

print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
