#!/usr/bin/env python3
"""The command line against the classes of fault a hostile or careless user finds, one table each.

Each class is a list of cases; a case is one command run in a fresh folder (with `boards/` of the
repository copied in, and whatever its set-up writes), and the checks on its exit status, its
standard output and standard error, and the files it leaves. One runner runs every row of the
class named on the command line and reports each failing row with what it saw.

Usage: cli_classes_test.py SADXE SOURCE_DIR BUILD_DIR CLASS
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60  # seconds; a command that blocks (a FIFO read) fails its row


class Case:
    """One row: `args` (a list, or a function of the folder giving one), the expected exit status,
    regular expressions standard output and standard error must match, and `check`, a function of
    (folder, stdout, stderr) that returns an error text or None."""

    def __init__(self, name, args, status, stdout=None, stderr=None, setup=None, check=None,
                 stdin=None):
        self.name = name
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.setup = setup
        self.check = check
        self.stdin = stdin


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def board_with(base, before, insert):
    """The sample board `base` with `insert` placed before the first occurrence of `before`."""

    def make(folder, name):
        with open(os.path.join(folder, "boards", base), encoding="utf-8") as f:
            text = f.read()
        at = text.index(before)
        write(os.path.join(folder, name), text[:at] + insert + text[at:])

    return make


def board_replacing(base, old, new, name, folder_relative=False):
    """The sample board `base` (of boards/, or of the folder) with the text `old` replaced by
    `new`, written as `name`."""

    def make(folder):
        path = os.path.join(folder, base) if folder_relative else os.path.join(folder, "boards", base)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        assert old in text
        write(os.path.join(folder, name), text.replace(old, new))

    return make


def dump_with_byte(name, function, offset, value):
    """boards/pcie-imported.toml importing a copy of its dump with one byte of `function` set."""

    def make(folder):
        with open(os.path.join(folder, "boards", "pcie-imported.lspci"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        start = next(i for i, line in enumerate(lines) if line.startswith(function + " "))
        row = next(i for i in range(start + 1, len(lines))
                   if lines[i].startswith("%02x:" % (offset & ~0xF)))
        head, data = lines[row].split(": ", 1)
        data = data.split(" ")
        data[offset & 0xF] = "%02x" % value
        lines[row] = head + ": " + " ".join(data)
        write(os.path.join(folder, "boards", name + ".lspci"), "\n".join(lines))
        with open(os.path.join(folder, "boards", "pcie-imported.toml"), encoding="utf-8") as f:
            board = f.read().replace('"pcie-imported.lspci"', '"%s.lspci"' % name)
        write(os.path.join(folder, "boards", name + ".toml"), board)

    return make


def root_port(location, secondary, subordinate):
    return ('[[pcie]]\nlocation = "%s"\ntype = "root_port"\nsecondary_bus = %d\n'
            'subordinate_bus = %d\n' % (location, secondary, subordinate))


def text_board(name, text):
    return lambda folder: write(os.path.join(folder, name), text)


def last_line(text):
    lines = text.strip("\n").split("\n")
    return lines[-1] if lines else ""


def json_of(text):
    return json.loads(text)


# --- 1. arithmetic on user numbers -------------------------------------------------------------

def check_json_count(expected):
    def check(folder, out, err):
        data = json_of(out)
        if data["checked"] != expected or data["problems"] != 0:
            return "JSON says checked %s, problems %s" % (data["checked"], data["problems"])
        return None
    return check


ARITHMETIC = [
    Case("a stride whose chunk product wraps to 0 (was a division by zero)",
         ["translate", "--check", "--stride", "0x100000000000"], 0,
         stdout=r"^checked 1 line \(every 17592186044416th line\): all come back\n$"),
    Case("the largest stride checks line 0 (was: 0 lines, all come back, exit 1)",
         ["translate", "--check", "--stride", "0xFFFFFFFFFFFFFFFF"], 0,
         stdout=r"^checked 1 line \(every 18446744073709551615th line\): all come back\n$"),
    Case("a stride above 2^63 checks one line, not 256",
         ["translate", "--check", "--stride", "0x8000000000000001"], 0,
         stdout=r"^checked 1 line "),
    Case("JSON and status agree with the count for a wrapping stride",
         ["translate", "--check", "--json", "--stride", "17592186044417"], 0,
         check=check_json_count(1)),
    Case("a stride of 2^44 + 1 on the empty board",
         ["translate", "--check", "--stride", "17592186044417", "empty.toml"], 0,
         setup=text_board("empty.toml", ""), stdout=r"^checked 1 line "),
]


# --- 2. verdicts that hide problems ------------------------------------------------------------

def log_in_summary(folder, out, err):
    """Every error and warning of the driver log is one of the summary's, in JSON."""
    data = json_of(out)
    log = data["driver_log"]["errors"] + data["driver_log"]["warnings"]
    listed = [item for kind in ("errors", "warnings") for item in data["summary"].get(kind, [])
              if item["section"] == "driver_log"]
    if log == 0 or len(listed) != log:
        return "the driver log has %d error(s) and warning(s), the summary lists %d" % (
            log, len(listed))
    return None


VERDICTS = [
    Case("both remapping units at 0xFFFFFFFE: not a valid DMAR, and the summary says so",
         ["boot", "dm.toml"], 0,
         setup=lambda f: (board_replacing("default.toml", "gfx_dma_remap_base = 0xFED90001",
                                          "gfx_dma_remap_base = 0xFFFFFFFF", "dm0.toml")(f),
                          board_replacing("dm0.toml", "default_dma_remap_base = 0xFED91001",
                                          "default_dma_remap_base = 0xFFFFFFFF", "dm.toml",
                                          folder_relative=True)(f)),
         check=lambda f, out, err: "the DMAR section calls it valid" if re.search(
             r"^DMAR\n(  .*\n)*  .*\bvalid\b", out, re.M) and "DMAR VEXILSA" in last_line(out)
         else None if re.search(r"; \d+ errors?(, \d+ warnings?)?$", last_line(out))
         else "summary: " + last_line(out)),
    Case("an empty board: the summary counts the log's warning with the MMIO one",
         ["boot", "empty.toml"], 0, setup=text_board("empty.toml", ""),
         stdout=r"^warning: driver log: SaDxe: LoadSaSsdt failed: EFI_NOT_FOUND$",
         check=lambda f, out, err: None if last_line(out).endswith("; 2 warnings")
         else "summary: " + last_line(out)),
    Case("an empty board in JSON: the summary lists every line of the log's",
         ["boot", "--json", "empty.toml"], 0, setup=text_board("empty.toml", ""),
         check=log_in_summary),
    Case("a board without MCHBAR: the log's error is counted as an error",
         ["boot", "nomch.toml"], 0,
         setup=board_replacing("default.toml", "mchbar = 0xFED10001", "mchbar = 0", "nomch.toml"),
         check=lambda f, out, err: None if re.search(r"; \d+ errors?(, \d+ warnings?)?$",
                                                     last_line(out))
         else "summary: " + last_line(out)),
    Case("deferred-link: the DMAR template not read is counted",
         ["boot", "boards/deferred-link.toml"], 0,
         stdout=r"warning: driver log: SaDxe: DMAR template file .* not read",
         check=lambda f, out, err: None if last_line(out).endswith("; 2 warnings")
         else "summary: " + last_line(out)),
    Case("a warning of the driver log is one of the summary's lines",
         ["boot", "loop.toml"], 0,
         setup=lambda f: board_with("pcie-switch.toml", 'type = "endpoint"',
                                    "ltr_extended_capability = false\n"
                                    "register = [ { offset = 0x100, width = 32, "
                                    "value = 0x10010001 } ]\n")(f, "loop.toml"),
         check=lambda f, out, err: None if last_line(out).endswith("; 1 warning")
         else "summary: " + last_line(out)),
]


# --- 3. files ----------------------------------------------------------------------------------

def fifo(name):
    return lambda folder: os.mkfifo(os.path.join(folder, name))


def symlinked_acpi(folder):
    os.makedirs(os.path.join(folder, "out"))
    os.makedirs(os.path.join(folder, "elsewhere"))
    os.symlink("../elsewhere", os.path.join(folder, "out", "acpi"))


def nothing_in(path):
    def check(folder, out, err):
        left = os.listdir(os.path.join(folder, path))
        return "written through the link: %s" % left if left else None
    return check


def stale_through_link(folder):
    """A previous run's list names acpi/SSDT-Old.dat; acpi is now a link to another folder."""
    os.makedirs(os.path.join(folder, "out"))
    os.makedirs(os.path.join(folder, "elsewhere", "acpi"))
    write(os.path.join(folder, "elsewhere", "acpi", "SSDT-Old.dat"), "keep")
    os.symlink("../elsewhere/acpi", os.path.join(folder, "out", "acpi"))
    write(os.path.join(folder, "out", ".sadxe-artifacts"), "acpi/SSDT-Old.dat\n")


def listed_foreign_file(folder):
    """The list names a file sadxe never writes."""
    os.makedirs(os.path.join(folder, "out"))
    write(os.path.join(folder, "out", "notes.txt"), "mine")
    write(os.path.join(folder, "out", ".sadxe-artifacts"), "notes.txt\n")


def planted_temporary(folder):
    """A link where the list's temporary file used to be written."""
    os.makedirs(os.path.join(folder, "out"))
    write(os.path.join(folder, "victim.txt"), "precious")
    os.symlink("../victim.txt", os.path.join(folder, "out", ".sadxe-artifacts.tmp"))


def file_holds(path, text):
    def check(folder, out, err):
        full = os.path.join(folder, path)
        if not os.path.exists(full):
            return path + " was removed"
        with open(full, encoding="utf-8") as f:
            got = f.read()
        return None if got == text else "%s now holds %r" % (path, got)
    return check


def dump_board(folder):
    write(os.path.join(folder, "fifo.toml"), 'pci_dump = "dump.fifo"\n')
    os.mkfifo(os.path.join(folder, "dump.fifo"))


def section_board(folder):
    write(os.path.join(folder, "section.toml"),
          '[[firmware_volume]]\n[[firmware_volume.file]]\nname = "x"\n'
          'guid = "CA89914D-2317-452E-B245-36C6FB77A9C6"\nsections = [ { file = "s.fifo" } ]\n')
    os.mkfifo(os.path.join(folder, "s.fifo"))


FILES = [
    Case("a pci_dump that is a FIFO is a board error naming the field",
         ["boot", "fifo.toml"], 2, setup=dump_board,
         stderr=r"^sadxe: fifo\.toml:1:12: 'pci_dump': cannot read the PCI dump .*: it is a FIFO, "
                r"not a regular file\n$"),
    Case("a section file that is a FIFO is a board error naming the field",
         ["boot", "section.toml"], 2, setup=section_board,
         stderr=r"section\.toml:5:.*sections\[0\]\.file': .*it is a FIFO"),
    Case("a board file that is a FIFO", ["boot", "board.fifo"], 2, setup=fifo("board.fifo"),
         stderr=r"board\.fifo: cannot read the board file: it is a FIFO"),
    Case("--out does not write through DIR/acpi linked elsewhere",
         ["boot", "--out", "out"], 3, setup=symlinked_acpi, stdout=r"^$",
         stderr=r"'out/acpi' is not a folder", check=nothing_in("elsewhere")),
    Case("the stale clean-up does not remove a listed name under a linked folder",
         ["boot", "--out", "out"], 3, setup=stale_through_link,
         check=file_holds("elsewhere/acpi/SSDT-Old.dat", "keep")),
    Case("the stale clean-up removes only names sadxe writes",
         ["boot", "--out", "out"], 0, setup=listed_foreign_file,
         check=file_holds("out/notes.txt", "mine")),
    Case("a link planted where the list was staged is not written through",
         ["boot", "--out", "out"], 0, setup=planted_temporary,
         check=file_holds("victim.txt", "precious")),
    Case("a list that is a FIFO does not block the run",
         ["boot", "--out", "out"], 0,
         setup=lambda f: (os.makedirs(os.path.join(f, "out")),
                          os.mkfifo(os.path.join(f, "out", ".sadxe-artifacts")))),
    Case("map --svg '' is refused", ["map", "--svg", ""], 2, stderr=r"--svg needs a file name"),
    Case("map --registers --svg F is refused", ["map", "--registers", "--svg", "f.svg"], 2,
         stderr=r"--registers prints only the decode registers"),
]


# --- 4. board consistency ----------------------------------------------------------------------

WINDOW_64 = "[host_bridge]\npciexbar = 0xF8000005\n"

CONSISTENCY = [
    Case("secondary bus above subordinate bus", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", root_port("0/1/0", 4, 2)),
         stderr=r"^sadxe: c\.toml:2:12: 'pcie\[0\]' \(0/1/0\): its secondary bus is above its "
                r"subordinate bus"),
    Case("secondary bus 0", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", root_port("0/1/0", 0, 2)),
         stderr=r"c\.toml:2:12: .*secondary bus must be the bus below it"),
    Case("secondary bus is the bridge's own bus", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", root_port("0/1/0", 1, 2) +
                          '[[pcie]]\nlocation = "1/0/0"\ntype = "switch_upstream"\n'
                          'secondary_bus = 1\nsubordinate_bus = 2\n'),
         stderr=r"c\.toml:7:12: 'pcie\[1\]' \(1/0/0\): its secondary bus must be the bus below"),
    Case("two bridges claim the same bus", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", root_port("0/1/0", 1, 1) + root_port("0/1/1", 1, 1)),
         stderr=r"c\.toml:7:12: 'pcie\[1\]' \(0/1/1\) claims bus 1, which 'pcie\[0\]'"),
    Case("two bridges on one bus claim overlapping buses", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", root_port("0/1/0", 1, 3) + root_port("0/1/1", 2, 2)),
         stderr=r"claims buses 2-2, which overlap the buses 1-3"),
    Case("a [[pci]] function on a bus no bridge gives", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", '[[pci]]\nlocation = "5/0/0"\nvendor_id = 0x6D00\n'),
         stderr=r"c\.toml:2:12: 'pci\[0\]' \(5/0/0\) is on bus 5, which no bridge gives"),
    Case("a function beyond the window PCIEXBAR decodes", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", WINDOW_64 + root_port("0/1/0", 70, 70) +
                          '[[pcie]]\nlocation = "70/0/0"\n'),
         stderr=r"c\.toml:9:12: 'pcie\[1\]' \(70/0/0\) is on bus 70, but the configuration "
                r"window decodes buses 0-63"),
    Case("a function below a bridge its parent does not forward to", ["boot", "c.toml"], 2,
         setup=text_board("c.toml", root_port("0/1/0", 1, 2) +
                          '[[pcie]]\nlocation = "1/0/0"\ntype = "switch_upstream"\n'
                          'secondary_bus = 5\nsubordinate_bus = 5\n[[pcie]]\n'
                          'location = "5/0/0"\n'),
         stderr=r"'pcie\[2\]' \(5/0/0\) is on bus 5, which no bridge gives"),
    Case("a dumped bridge whose secondary bus is above its subordinate", ["boot",
         "boards/bad-order.toml"], 2, setup=dump_with_byte("bad-order", "00:01.0", 0x19, 5),
         stderr=r"^sadxe: boards/bad-order\.lspci:\d+:1: the dump's 0/1/0: its secondary bus is "
                r"above its subordinate bus"),
    Case("a host bridge whose stolen memory leaves no DRAM below TOLUD (was an abort)",
         ["boot", "c.toml"], 2,
         setup=text_board("c.toml", "[host_bridge]\ntolud = 0x01000001\n"
                                    "graphics_control = 0x02C0\n"),
         stderr=r"^sadxe: c\.toml:2:9: TOLUD 0x1000000 less the graphics stolen memory"),
    Case("a dumped host bridge without TOLUD (was an abort)", ["boot", "boards/tolud.toml"], 2,
         setup=dump_with_byte("tolud", "00:00.0", 0xBF, 0),
         stderr=r"^sadxe: boards/tolud\.lspci:1:1: the dump's host bridge: TOLUD 0x0 less"),
    Case("a dumped bridge with secondary bus 0", ["boot", "boards/zero.toml"], 2,
         setup=dump_with_byte("zero", "00:01.0", 0x19, 0),
         stderr=r"boards/zero\.lspci:\d+:1: the dump's 0/1/0: its secondary bus must be the bus "
                r"below it"),
]


# --- 5. labels and names -----------------------------------------------------------------------

def mchbar_record_json(folder, out, err):
    records = json_of(out)["boot_script"]["records"]
    record = next(r for r in records if r["address"] == "0xFED15D30")
    if record["pci_function"] is not None or record.get("register_name") != "host_latency":
        return "the MCHBAR record decodes as %s" % record
    return None


def nvs_fully_listed(folder, out, err):
    data = json_of(out)
    with open(os.path.join(folder, "out", "nvs.bin"), "rb") as f:
        nvs = f.read()
    covered = set()
    for field in data["sa_nvs_area"]["fields"]:
        offset = int(field["offset"], 16)
        covered.update(range(offset, offset + field["width_bits"] // 8))
    missing = [hex(i) for i, byte in enumerate(nvs) if byte and i not in covered]
    return "non-zero bytes not listed: %s" % missing if missing else None


def svg_escaped(folder, out, err):
    with open(os.path.join(folder, "m.svg"), "rb") as f:
        svg = f.read()
    if b"\x1b" in svg or b"\\x1B[2J" not in svg:
        return "the SVG holds the raw name"
    return None


ESCAPE_BOARD = 'name = "\\u001b[2J"\n'

LABELS = [
    Case("the MCHBAR record is not a configuration address", ["boot"], 0,
         stdout=r"0xFED15D30 = \(old & 0x00000000\) \| 0x00000000  MCHBAR host_latency \(0x5D30\)",
         check=lambda f, out, err: "6D:02.5 in the report" if "6D:02.5" in out else None),
    Case("the MCHBAR record in JSON", ["boot", "--json"], 0, check=mchbar_record_json),
    Case("boot-script registers are named as s3 names them", ["boot"], 0,
         stdout=r"0xF8010010 = 0xA0000004  00:02\.0 bar0 \(0x10\)"),
    Case("every non-zero SaNvsArea byte is listed", ["boot", "--json", "--out", "out",
         "boards/sg-mode2-peg.toml"], 0, check=nvs_fully_listed),
    Case("map escapes the board name", ["map", "e.toml"], 0,
         setup=text_board("e.toml", ESCAPE_BOARD), stdout=r"^Memory map: \\x1B\[2J \(e\.toml\)"),
    Case("the SVG escapes the board name", ["map", "--svg", "m.svg", "e.toml"], 0,
         setup=text_board("e.toml", ESCAPE_BOARD), check=svg_escaped),
    Case("map names an unnamed board", ["map", "empty.toml"], 0,
         setup=text_board("empty.toml", ""), stdout=r"^Memory map: \(unnamed\) \(empty\.toml\),"),
    Case("s3 names an unnamed board", ["s3", "empty.toml"], 1,
         setup=text_board("empty.toml", ""), stdout=r"^Board: \(unnamed\) \(empty\.toml\)\n"),
]


# --- 6. arguments ------------------------------------------------------------------------------

LONG = "7" * 100000


def short_stderr(folder, out, err):
    return "a %d-byte error line" % len(err) if len(err) > 400 else None


ARGUMENTS = [
    Case("--drop-record given twice", ["s3", "--drop-record", "11", "--drop-record", "11"], 2,
         stderr=r"^sadxe s3: --drop-record 11 is given twice\n$"),
    Case("--drop-record -1", ["s3", "--drop-record", "-1"], 2,
         stderr=r"^sadxe s3: --drop-record: '-1' is not a number"),
    Case("--drop-record 010", ["s3", "--drop-record", "010"], 2,
         stderr=r"'010' is not a number: a decimal number has no leading zero"),
    Case("--drop-record beyond 64 bits", ["s3", "--drop-record", "99999999999999999999"], 2,
         stderr=r"'99999999999999999999' is not a number: it does not fit in 64 bits"),
    Case("--jobs without --check", ["translate", "--jobs", "2", "0x40"], 2,
         stdout=r"^$", stderr=r"^sadxe translate: --jobs works with --check only\n$"),
    Case("blanks inside --dram", ["translate", "--dram", "1, 0,0,2,1,0x1234,0x40"], 2,
         stderr=r"dimm: ' 0' is not a number"),
    Case("a 100 kB address is echoed cut", ["translate", LONG], 2,
         stderr=r"'7{64}\.\.\. \(100000 bytes\)' is not a number", check=short_stderr),
    Case("a 100 kB --legacy-region is echoed cut", ["boot", "--legacy-region", LONG], 2,
         check=short_stderr),
    Case("a 100 kB unknown option is echoed cut", ["boot", "--" + LONG], 2, check=short_stderr),
    Case("a 100 kB --stride is echoed cut", ["translate", "--check", "--stride", LONG], 2,
         check=short_stderr),
    Case("an extended-capability loop names the function", ["boot", "loop.toml"], 0,
         setup=lambda f: board_with("pcie-switch.toml", 'type = "endpoint"',
                                    "ltr_extended_capability = false\n"
                                    "register = [ { offset = 0x100, width = 32, "
                                    "value = 0x10010001 } ]\n")(f, "loop.toml"),
         stdout=r"extended capability list of 3/0/0 loops"),
]


# --- 7. what users asked for -------------------------------------------------------------------

def map_json(folder, out, err):
    data = json_of(out)
    if data["tolud"] != "0x80000000" or data["system"][0]["kind"] != "dram":
        return "map --json: %s" % out[:200]
    return None


def s3_out(folder, out, err):
    for name in ("pci.lspci", "replay.log"):
        if not os.path.isfile(os.path.join(folder, "out", name)):
            return name + " is missing"
    with open(os.path.join(folder, "out", "replay.log"), encoding="utf-8") as f:
        log = f.read().split("\n")
    bar0 = [line for line in log if " MEM_WRITE  32 0xF8010010 = 0xA0000004: " in line]
    if len(bar0) != 1 or not bar0[0].endswith(": applied"):
        return "replay.log has no applied bar0 record: %s" % bar0
    if shutil.which("lspci"):
        run = subprocess.run(["lspci", "-F", os.path.join(folder, "out", "pci.lspci")],
                             capture_output=True, text=True)
        if run.returncode != 0 or "00:02.0" not in run.stdout:
            return "lspci cannot read pci.lspci: " + run.stderr
    return None


def installed_sample_board(folder, out, err):
    prefix = os.path.join(folder, "prefix")
    run = subprocess.run([os.path.join(prefix, "bin", "sadxe"), "boot",
                          os.path.join(prefix, "share", "sadxe", "boards", "pcie-imported.toml")],
                         capture_output=True, text=True)
    return None if run.returncode == 0 else "the installed board fails: " + run.stderr


WISHES = [
    Case("map --json", ["map", "--json"], 0, check=map_json),
    Case("s3 --out DIR writes the after-resume pci.lspci and the replay log",
         ["s3", "--out", "out"], 0, check=s3_out),
    Case("translate shows the byte inside the line", ["translate", "0x41", "0x40"], 0,
         stdout=r"^0x41  .*column 0  byte 1\n0x40  .*column 0  byte 0\n$"),
    Case("translate --json gives the byte inside the line", ["translate", "--json", "0x7F"], 0,
         stdout=r'"line_byte":63'),
    Case("the installed prefix holds the dump pcie-imported.toml imports",
         lambda folder: ["cmake", "--install", BUILD_DIR, "--prefix",
                         os.path.join(folder, "prefix")], 0, check=installed_sample_board),
]

CLASSES = {
    "arithmetic": ARITHMETIC,
    "verdicts": VERDICTS,
    "files": FILES,
    "consistency": CONSISTENCY,
    "labels": LABELS,
    "arguments": ARGUMENTS,
    "wishes": WISHES,
}


def run_case(sadxe, source, case):
    folder = tempfile.mkdtemp(prefix="sadxe-class-")
    try:
        shutil.copytree(os.path.join(source, "boards"), os.path.join(folder, "boards"))
        if case.setup:
            case.setup(folder)
        args = case.args(folder) if callable(case.args) else case.args
        command = args if args[0] == "cmake" else [sadxe] + args
        try:
            run = subprocess.run(command, cwd=folder, capture_output=True, timeout=TIMEOUT,
                                 input=case.stdin)
        except subprocess.TimeoutExpired:
            return "did not finish within %d s" % TIMEOUT
        out = run.stdout.decode("utf-8", "replace")
        err = run.stderr.decode("utf-8", "replace")
        problems = []
        if run.returncode != case.status:
            problems.append("exit status %d, not %d" % (run.returncode, case.status))
        if case.stdout is not None and not re.search(case.stdout, out, re.M):
            problems.append("stdout does not match /%s/: %s" % (case.stdout, out[-300:]))
        if case.stderr is not None and not re.search(case.stderr, err, re.M):
            problems.append("stderr does not match /%s/: %s" % (case.stderr, err[-300:]))
        if case.check and not problems:
            try:
                problem = case.check(folder, out, err)
            except (ValueError, KeyError, IndexError, StopIteration, OSError) as e:
                problem = "check failed: %r" % e
            if problem:
                problems.append(problem)
        return "; ".join(problems) or None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    global BUILD_DIR
    if len(sys.argv) != 5 or sys.argv[4] not in CLASSES:
        sys.exit("usage: cli_classes_test.py SADXE SOURCE_DIR BUILD_DIR CLASS (%s)" %
                 ", ".join(CLASSES))
    sadxe, source, BUILD_DIR, name = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3], \
        sys.argv[4]
    failed = 0
    for case in CLASSES[name]:
        problem = run_case(sadxe, source, case)
        if problem:
            failed += 1
            print("FAIL: %s: %s" % (case.name, problem))
        else:
            print("ok: %s" % case.name)
    print("%s: %d of %d case(s) failed" % (name, failed, len(CLASSES[name])))
    sys.exit(1 if failed else 0)


BUILD_DIR = ""

if __name__ == "__main__":
    main()
