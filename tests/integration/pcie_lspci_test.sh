#!/usr/bin/env bash
# lspci as the judge of the PEG link configuration: for sample boards, `sadxe boot --out` writes
# pci.lspci, `lspci -F pci.lspci -vvv` decodes it, and every function's common clock, ASPM,
# payload size, LTR enable and LTR latencies must be what the JSON report claims. A board that
# imports the dump of another boots to the same configuration space.
# Usage: pcie_lspci_test.sh SADXE SOURCE_DIR
set -u
sadxe=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

for board in default pcie-switch pcie-two-switches pcie-no-slot-clock pcie-to-pci-bridge \
             pcie-aspm-policy pcie-aspm-auto pcie-ltr-override pcie-aspm-override pcie-imported \
             pcie-l0s-one-end pcie-slow-links pcie-window-edge; do
  "$sadxe" boot "$source_dir/boards/$board.toml" > "$work/$board.txt" 2>&1
  file="$source_dir/boards/$board.toml"
  out="$work/$board"
  if ! "$sadxe" boot "$file" --json --out "$out" > "$work/$board.json"; then
    echo "FAIL: $board does not boot"; failed=1; continue
  fi
  lspci -F "$out/pci.lspci" -vvv > "$work/$board.lspci.txt" 2> "$work/$board.lspci.err"
  status=$?
  # lspci -vvv may print a harmless libkmod message; anything else on stderr is a complaint.
  if [ $status -ne 0 ] || grep -v "libkmod" "$work/$board.lspci.err" | grep -q .; then
    echo "FAIL: lspci rejects $board's pci.lspci:"; cat "$work/$board.lspci.err"; failed=1; continue
  fi
  python3 - "$work/$board.json" "$work/$board.lspci.txt" "$board" <<'PY' || failed=1
import json, re, sys
report = json.load(open(sys.argv[1]))["pcie_links"]
text = open(sys.argv[2]).read()
board = sys.argv[3]
devices = {}
for block in text.split("\n\n"):
    m = re.match(r"([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ", block)
    if m:
        devices["%d/%d/%d" % tuple(int(g, 16) for g in m.groups())] = block
errors = []
checked = 0
aspm_words = {"none": "ASPM Disabled", "L0s": "ASPM L0s Enabled", "L1": "ASPM L1 Enabled",
              "L0s L1": "ASPM L0s L1 Enabled"}
for port in report["root_ports"]:
    for f in port["functions"]:
        where = "%s %s" % (board, f["location"])
        block = devices.get(f["location"])
        if block is None:
            errors.append(where + ": not in lspci's output"); continue
        lnkctl = re.search(r"LnkCtl:\s+(.*)", block).group(1)
        if aspm_words[f["aspm"]] not in lnkctl:
            errors.append("%s: report ASPM %s, lspci '%s'" % (where, f["aspm"], lnkctl))
        if ("CommClk+" in lnkctl) != f["common_clock"]:
            errors.append("%s: report common clock %s, lspci '%s'" % (where, f["common_clock"], lnkctl))
        devctl = re.search(r"DevCtl:.*?\n.*?\n\s+(.*MaxPayload (\d+) bytes.*)", block)
        payload = 128 << ((int(f["device_control"], 16) >> 5) & 7)
        if devctl is None or int(devctl.group(2)) != payload or payload != port["payload"]["bytes"]:
            errors.append("%s: payload %d (report %d), lspci %s" % (where, payload, port["payload"]["bytes"],
                                                                   devctl and devctl.group(1)))
        devctl2 = re.search(r"DevCtl2:.*", block).group(0)
        if ("LTR+" in devctl2) != f["ltr"]["enabled"]:
            errors.append("%s: report LTR %s, lspci '%s'" % (where, f["ltr"]["enabled"], devctl2))
        if "max_snoop_latency" in f:
            v = int(f["max_snoop_latency"], 16)
            ns = (v & 0x3FF) << (5 * ((v >> 10) & 7))
            m = re.search(r"Max snoop latency: (\d+)ns", block)
            if m is None or int(m.group(1)) != ns:
                errors.append("%s: max snoop %d ns, lspci %s" % (where, ns, m and m.group(0)))
        checked += 1
if checked == 0:
    errors.append(board + ": no function checked")
for e in errors:
    print("FAIL: " + e)
sys.exit(1 if errors else 0)
PY
done

# The link rules on the boards that show them, as lspci decodes the registers and as the report's
# decision trace names the rule. Each line: board, lspci location, a pattern its block must hold
# (or, with "!", must not), and a line the text report must hold.
python3 - "$work" <<'PY' || failed=1
import re, sys
work = sys.argv[1]
checks = [
    # The built-in board's graphics card is a PCI Express endpoint: common clock, L0s and L1 within
    # its acceptable latencies, LTR.
    ("default", "01:00.0", r"LnkCtl:\s+ASPM L0s L1 Enabled;.*CommClk\+", "link 0/1/0 -> bus 1: common clock set"),
    ("default", "01:00.0", r"DevCtl2:.*LTR\+", "LTR on: capable and enabled by policy"),
    # Behind a switch only the endpoints' acceptable latencies count: ASPM on every link.
    ("pcie-switch", "02:00.0", r"LnkCtl:\s+ASPM L0s L1 Enabled", "every endpoint below accepts its exit latencies"),
    ("pcie-switch", "03:00.0", r"LnkCtl:\s+ASPM L0s L1 Enabled", None),
    # The switch has no LTR: its endpoints keep LTR off.
    ("pcie-switch", "03:00.0", r"DevCtl2:.*LTR-", "LTR off: 2/0/0 on the path has no LTR"),
    ("pcie-switch", "04:00.0", r"DevCtl2:.*LTR-", "LTR off: 2/1/0 on the path has no LTR"),
    # L0s only where both ends support it.
    ("pcie-l0s-one-end", "00:01.0", r"LnkCtl:\s+ASPM Disabled", "L0s off on 0/1/0 -> 1/0/0: 1/0/0 does not support L0s"),
    ("pcie-l0s-one-end", "01:00.0", r"LnkCap:.*ASPM L1,", None),
    # The link that trains for 2 ms is waited on; the one that never trains keeps its clock mode.
    ("pcie-slow-links", "03:00.0", r"LnkCtl:\s+ASPM L0s L1 Enabled;.*CommClk\+", "link 2/0/0 -> bus 3: common clock set: both ends report the slot clock; retrained; trained"),
    ("pcie-slow-links", "02:01.0", r"LnkCtl:\s+ASPM Disabled;.*CommClk-", "training never finished: clock mode restored, ASPM off"),
    ("pcie-slow-links", "04:00.0", r"LnkCtl:\s+ASPM Disabled;.*CommClk-", "L1 off on 2/1/0 -> bus 4: the link did not finish training"),
    # The bridge beyond the window is left as the bus driver left it.
    ("pcie-window-edge", "02:01.0", r"LnkCtl:\s+ASPM Disabled;.*CommClk-", "bridge 2/1/0 claims buses 64..64, beyond the configuration window's buses 0..63"),
    ("pcie-window-edge", "02:01.0", r"Bus: primary=02, secondary=40, subordinate=40", None),
]
errors = []
for board, location, pattern, report_line in checks:
    blocks = open("%s/%s.lspci.txt" % (work, board)).read().split("\n\n")
    block = next((b for b in blocks if b.startswith(location + " ")), None)
    if block is None:
        errors.append("%s %s: not in lspci's output" % (board, location))
    elif not re.search(pattern, block):
        errors.append("%s %s: lspci shows no /%s/" % (board, location, pattern))
    if report_line is not None and report_line not in open("%s/%s.txt" % (work, board)).read():
        errors.append("%s: the report lacks '%s'" % (board, report_line))
for e in errors:
    print("FAIL: " + e)
sys.exit(1 if errors else 0)
PY

# The imported board reproduces the configuration space of the board it was dumped from.
if ! cmp -s "$work/pcie-switch/pci.lspci" "$work/pcie-imported/pci.lspci"; then
  echo "FAIL: pcie-imported's configuration space differs from pcie-switch's"
  diff "$work/pcie-switch/pci.lspci" "$work/pcie-imported/pci.lspci" | head -20
  failed=1
fi
# The dump holds the host bridge and every function with 4096 bytes.
lines=$(grep -c '^[0-9a-f][0-9a-f]:[0-9a-f][0-9a-f]\.[0-7] ' "$work/default/pci.lspci")
bytes=$(grep -c '^[0-9a-f]*: ' "$work/default/pci.lspci")
if [ "$lines" -lt 2 ] || [ "$bytes" -ne $((lines * 256)) ] || ! grep -q '^00:00.0 ' "$work/default/pci.lspci"; then
  echo "FAIL: pci.lspci holds $lines functions and $bytes lines of 16 bytes"; failed=1
fi
[ $failed -eq 0 ] && echo "pcie_lspci: all boards agree with lspci"
exit $failed
