"""Which of a boot script's records QEMU's q35 machine can show in its trace of configuration
writes (`-trace pci_cfg_write`), and what each must look like there.

A record is observable when its replay makes a configuration write QEMU traces:
- an I/O write to 0xCFC..0xCFF after the record that latched an enabled address at 0xCF8 (the
  pair is checked together: the latch shows only through the register the write reaches);
- a memory write or read-modify-write inside the configuration window q35's firmware decodes;
and in both cases only when the function exists on the machine: QEMU traces writes to the
functions it has. Everything else is listed with the reason QEMU cannot show it.
"""
import re

# OVMF programs q35's PCI Express configuration window at 0xB0000000, 256 MiB (buses 0-255).
Q35_WINDOW_BASE = 0xB0000000
Q35_WINDOW_SIZE = 0x10000000
CONFIG_ADDRESS_PORT = 0xCF8
CONFIG_DATA_PORTS = range(0xCFC, 0xD00)
ENABLE = 0x80000000

TRACE_LINE = re.compile(r"pci_cfg_write \S+ ([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) "
                        r"@0x([0-9a-f]+) <- 0x([0-9a-f]+)")


def number(value):
    if value is None:
        return None
    return int(value, 0) if isinstance(value, str) else int(value)


class Expected:
    """One configuration write the replay must make: where, and the bits it must carry."""

    def __init__(self, records, function, register, width_bits, value, and_mask=None):
        self.records = records  # indices of the script's records this write checks
        self.function = function  # (bus, device, function)
        self.register = register
        width_mask = (1 << width_bits) - 1
        # A read-modify-write leaves (old & AND) | OR: only the bits AND clears are known.
        self.known = width_mask if and_mask is None else width_mask & ~and_mask
        self.value = value & self.known

    def matches(self, write):
        function, register, value = write
        return (function == self.function and register == self.register and
                value & self.known == self.value)

    def __str__(self):
        return "%s @0x%x <- 0x%x (bits 0x%x; record%s %s)" % (
            name(self.function), self.register, self.value, self.known,
            "s" if len(self.records) > 1 else "", ", ".join(str(r) for r in self.records))


def traced_writes(trace):
    """((bus, device, function), register, value) of every write in the trace, in order."""
    return [((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))), int(m.group(4), 16),
             int(m.group(5), 16)) for m in TRACE_LINE.finditer(trace)]


def name(function):
    return "%02x:%02x.%x" % function


def classify(records, functions):
    """(expected writes, {record index: why QEMU cannot show it}) for the script's records, given
    the machine's functions as a set of (bus, device, function)."""
    expected, unseen = [], {}
    latch = None  # [record index, address, used] of the last enabled 0xCF8 write

    def retire(latch):
        if latch is not None and not latch[2]:
            unseen[latch[0]] = "0xCF8 latch with no data write after it"

    for record in records:
        index, opcode = record["index"], str(record["opcode"])
        address, width = number(record["address"]), int(record["width_bits"])
        value, mask = number(record["value"]), number(record.get("mask"))
        if opcode == "IO_WRITE" and address == CONFIG_ADDRESS_PORT and value & ENABLE:
            retire(latch)
            latch = [index, value, False]
            continue
        if opcode == "IO_WRITE" and address in CONFIG_DATA_PORTS and latch is not None:
            latched = latch[1]
            function = ((latched >> 16) & 0xFF, (latched >> 11) & 0x1F, (latched >> 8) & 7)
            register = (latched & 0xFC) + (address - 0xCFC)
            where = [latch[0], index] if not latch[2] else [index]
            latch[2] = True
            write = Expected(where, function, register, width, value)
        elif opcode in ("MEM_WRITE", "MEM_RW") and (
                Q35_WINDOW_BASE <= address < Q35_WINDOW_BASE + Q35_WINDOW_SIZE):
            offset = address - Q35_WINDOW_BASE
            function = (offset >> 20, (offset >> 15) & 0x1F, (offset >> 12) & 7)
            write = Expected([index], function, offset & 0xFFF, width, value,
                             mask if opcode == "MEM_RW" else None)
        elif opcode in ("MEM_WRITE", "MEM_RW"):
            unseen[index] = ("memory outside q35's configuration window (0x%X, %d MiB): the "
                             "trace shows configuration writes only" % (Q35_WINDOW_BASE,
                                                                        Q35_WINDOW_SIZE >> 20))
            continue
        elif opcode == "IO_WRITE":
            unseen[index] = "an I/O write to another port than 0xCF8/0xCFC: no configuration write"
            continue
        else:
            unseen[index] = "%s: the replay makes no write" % opcode
            continue
        if write.function not in functions:
            for r in write.records:
                unseen[r] = "q35 has no function %s to take the write" % name(write.function)
            continue
        expected.append(write)
    retire(latch)
    return expected, unseen


def qmp_functions(buses):
    """The (bus, device, function) of every function query-pci reports, bridges followed."""
    found = set()
    pending = list(buses)
    while pending:
        bus = pending.pop()
        for device in bus.get("devices", []):
            found.add((device["bus"], device["slot"], device["function"]))
            bridge = device.get("pci_bridge")
            if bridge and "devices" in bridge:
                pending.append({"devices": bridge["devices"]})
    return found
