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
             pcie-aspm-policy pcie-aspm-auto pcie-ltr-override pcie-aspm-override pcie-imported; do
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
