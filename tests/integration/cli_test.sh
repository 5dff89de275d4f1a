#!/usr/bin/env bash
# The sadxe command as a user meets it: help texts, exit statuses, the JSON report and --out,
# and the regression cases of hostile inputs, grouped as crashes, wrong answers, exit statuses
# and messages, and report consistency. Each case table row runs the real program.
# Usage: cli_test.sh SADXE SOURCE_DIR
set -u
sadxe=$1
source_dir=$2
. "$(dirname "$0")/require_tools.sh"
require_tools sadxe_cli python3 python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"

# run STDIN ARGS...: runs sadxe (bounded in time) with STDIN as its input file; sets $status and
# leaves the output in $work/out and $work/err.
run() {
  local input=$1; shift
  timeout -k 5 60 "$sadxe" "$@" < "$input" > "$work/out" 2> "$work/err"
  status=$?
}

# expect NAME STATUS ERR-REGEX STDIN ARGS...: the exit status is STATUS (never a signal or a
# timeout) and standard error matches ERR-REGEX (empty: anything).
expect() {
  local name=$1 want=$2 pattern=$3 input=$4; shift 4
  run "$input" "$@"
  if [ "$status" -ne "$want" ]; then
    failed=$((failed + 1))
    echo "FAIL: $name: exit status $status, expected $want; stderr: $(head -c 300 "$work/err")"
    return
  fi
  if [ -n "$pattern" ] && ! grep -Eq -- "$pattern" "$work/err"; then
    failed=$((failed + 1))
    echo "FAIL: $name: stderr does not match /$pattern/: $(head -c 300 "$work/err")"
    return
  fi
  passed=$((passed + 1))
}

# Every line of FILE is a JSON document (JSON Lines), or FILE is one document.
valid_json_lines() { python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    json.loads(line)' "$1"; }
valid_json() { python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$1"; }

none=/dev/null
printf '\xff\n' > "$work/stdin-ff"
printf '0x40\n\n# a comment\n0xGG\n0x90000000\n' > "$work/stdin-mixed"
: > "$work/empty.toml"
# A board is the default board with one line changed: board_with NAME SED-EXPRESSION.
board_with() {
  sed "$2" "$source_dir/boards/default.toml" > "$work/$1.toml"
}
# A firmware file whose only section comes from FILE: section_board NAME FILE.
section_board() {
  printf '[[firmware_volume]]\n[[firmware_volume.file]]\nguid = "CA89914D-2317-452E-B245-36C6FB77A9C6"\nsections = [ { file = "%s" } ]\n' "$2" > "$work/$1.toml"
}
board_with pcd-ff 's/^pcd_oem_table_id = .*/pcd_oem_table_id = "0xFF"/'
board_with pcd-minus 's/^pcd_oem_table_id = .*/pcd_oem_table_id = "-1"/'
board_with pcd-octal 's/^pcd_oem_table_id = .*/pcd_oem_table_id = "010"/'
board_with escape 's/^name = .*/name = "\\u001b[2Jclear"/'
board_with location-wrap 's|^location = "0/2/0"|location = "0/4294967298/0"|'
printf '[host_bridge]\ntolud = 0x00000001\n' > "$work/tolud-zero.toml"
section_board section-root /
section_board section-empty ""
section_board section-zero /dev/zero
truncate -s 1G "$work/sparse.bin"
section_board section-sparse sparse.bin
printf 'name = "no ACPI"\n[protocols]\nacpi_table = false\n' > "$work/no-acpi.toml"
regs=Tolud=0x80000000,RemapBase=0x400000000,RemapLimit=0x47FF00000,Tom=0x400000000,InterChannelDecode=0x8000,IntraChannelDecode0=0x10,IntraChannelDecode1=0x10,DimmDecode0=8,DimmDecode1=8

# --- First contact: help, the default board, JSON, --out ---------------------------------------
"$sadxe" --help > "$work/help" 2>&1
check "top-level help names boot and translate" grep -q "boot" "$work/help"
check "top-level help lists exit status 3" grep -q "3 the report or --out" "$work/help"
"$sadxe" boot --help > "$work/boot-help" 2>&1
check "boot help explains --out" grep -q -- "--out" "$work/boot-help"
"$sadxe" boot > "$work/text"; status=$?
check "default board boots" test $status -eq 0
check "text report lists the SaNvsArea" grep -q "PciExpressBaseAddress" "$work/text"
"$sadxe" boot --json > "$work/json"; status=$?
check "json report is valid JSON" python3 -c "import json,sys; d=json.load(open('$work/json')); sys.exit(0 if 'sa_nvs_area' in d and 'protocols' in d else 1)"
"$sadxe" boot --out "$work/out-dir" > /dev/null; status=$?
check "--out succeeds" test $status -eq 0
check "nvs.bin holds the 500-byte area" test "$(stat -c %s "$work/out-dir/nvs.bin" 2>/dev/null)" = 500
# The bytes at known offsets, from the default board's inputs: power conservation 6, IGD enabled,
# panel type 1, three pipes, package C-state config 0x0B AND 7, brightness 100, backlight mode 2,
# IGD ACPI flags 1, the configuration window, LtrEnable/ObffEnable pairs, the two LTR constants,
# PEG ACPI flags, MSR 0xE2 AND 0xF, the CPUID signature, the remapping units and the IGD vendor.
nvs_bytes() {  # nvs_bytes OFFSET COUNT: the bytes as lower-case hex without blanks
  od -An -tx1 -j "$(($1))" -N "$2" "$work/out-dir/nvs.bin" 2>/dev/null | tr -d ' \n'
}
for field in 0x004:06 0x005:01 0x006:01 0x008:03 0x00D:03 0x080:64 0x081:02 0x086:01 \
             0x0B6:000000f8 0x0C8:010001000100 0x0D0:46084608 0x0D4:010000 0x0D8:03 \
             0x0EA:a1050c00 0x107:00 0x108:0000d9fe 0x110:0010d9fe 0x114:d05a; do
  offset=${field%%:*} want=${field#*:}
  check "nvs.bin at $offset is $want" test "$(nvs_bytes "$offset" $((${#want} / 2)))" = "$want"
done
printf '[cpu]\nsignature = "x"\n' > "$work/bad.toml"
expect "bad board exits 2 and names file and line" 2 "bad.toml:2" $none boot "$work/bad.toml"
expect "missing board exits 2" 2 "cannot read the board file" $none boot "$work/missing.toml"
expect "unknown option exits 2" 2 "" $none boot --no-such-option
"$sadxe" translate --registers "$regs" 0x12345678 > "$work/tr.out"
check "translate decodes an address" grep -q "channel 1  dimm 0  rank 0  bank group 0  bank 0  row 1165  column 695" "$work/tr.out"
run $none translate --registers "$regs" 0x40 0x90000000 0x80
check "an address in the hole exits 1" test $status -eq 1
check "the others still print" test "$(wc -l < "$work/out")" -eq 2
check "the hole address gets a message" grep -q "0x90000000.*MMIO hole" "$work/err"
"$sadxe" translate --registers "$regs" --dram 1,0,0,0,0,1165,695 --json > "$work/tr3.out"
check "--dram --json" python3 -c "import json,sys; d=json.loads(open('$work/tr3.out').read()); sys.exit(0 if d['ok'] and d['address']=='0x12345678' and d['dram']['row']==1165 else 1)"
printf '0x40\n0x1000\n' > "$work/stdin-two"
run "$work/stdin-two" translate --registers "$regs"
check "addresses from stdin" test $status -eq 0 -a "$(wc -l < "$work/out")" -eq 2
"$sadxe" translate --check > "$work/tr5.out"
check "--check on the default board" grep -q "all come back" "$work/tr5.out"

# --- Crashes: hostile bytes and files end in an error, never an abort or a hang -----------------
expect "non-UTF-8 stdin line with --json" 2 "" "$work/stdin-ff" translate --json
check "  ... still prints a valid JSON record" valid_json_lines "$work/out"
expect "non-UTF-8 --dram with --json" 2 "not a number" $none translate --dram $'\xe9,0,0,0,0,0,0' --json
expect "OEM table ID 0xFF with --json" 0 "" $none boot "$work/pcd-ff.toml" --json
check "  ... gives valid JSON with the byte escaped" grep -q '"oem_table_id": "\\\\xFF' "$work/out"
check "  ... and valid JSON" valid_json "$work/out"
expect "section file naming /" 2 "section-root.toml:4:.*is a directory" $none boot "$work/section-root.toml"
expect "section file \"\" (the board's folder)" 2 "section-empty.toml:4:.*is a directory" $none boot "$work/section-empty.toml"
expect "section file /dev/zero" 2 "section-zero.toml:4:.*a device, not a regular file" $none boot "$work/section-zero.toml"
expect "1 GiB sparse section file" 2 "section-sparse.toml:4:.*more than the 16 MiB" $none boot "$work/section-sparse.toml"
expect "board file /dev/zero" 2 "a device, not a regular file" $none boot /dev/zero
expect "board file /dev/urandom" 2 "a device, not a regular file" $none boot /dev/urandom
expect "board file naming a directory" 2 "is a directory" $none boot "$work"

# --- Wrong answers: refused instead of a plausible result with exit 0 ----------------------------
expect "bus 4294967298 does not wrap to 2" 2 "location-wrap.toml:.*location" $none boot "$work/location-wrap.toml"
expect "board string \"-1\"" 2 "'-1' is not a number" $none boot "$work/pcd-minus.toml"
expect "board string \"010\" (octal)" 2 "'010' is not a number.*leading zero" $none boot "$work/pcd-octal.toml"
expect "address ' -1'" 2 "' -1' is not a number" $none translate " -1"
expect "address '0x -1'" 2 "'0x -1' is not a number" $none translate "0x -1"
expect "address 0x0x10" 2 "'0x0x10' is not a number" $none translate 0x0x10
expect "address 0xGG is no board name" 2 "'0xGG' is not a number" $none translate 0xGG
expect "address 12abc" 2 "'12abc' is not a number" $none translate 12abc
expect "address +5" 2 "'\\+5' is not a number" $none translate +5
expect "address 010" 2 "'010' is not a number" $none translate 010
expect "address above 64 bits" 2 "does not fit in 64 bits" $none translate 0x10000000000000000
expect "--check on Tom=0 checks nothing: fails" 1 "nothing to check" $none translate --registers Tom=0 --check
expect "--stride -1" 2 "--stride: '-1' is not a number" $none translate --check --stride -1
expect "--stride 0" 2 "--stride" $none translate --check --stride 0
expect "--stride without --check" 2 "--stride works with --check only" $none translate --stride 3 0x40
expect "an address with --check" 2 "takes no ADDRESS" $none translate --check 0x40
expect "--dram with --check" 2 "takes no ADDRESS and no --dram" $none translate --check --dram 0,0,0,0,0,0,0
expect "TOLUD 0 population" 2 "tolud-zero.toml:2:.*TOLUD is 0" $none translate "$work/tolud-zero.toml" 0x0
# An empty board keeps the default population with TOLUD 2 GB: translate and --check agree.
expect "empty board: 0x0 is DRAM" 0 "" $none translate "$work/empty.toml" 0x0
check "  ... and decodes it" grep -q "^0x0  channel 0" "$work/out"
expect "empty board: --check passes" 0 "" $none translate "$work/empty.toml" --check --stride 1001
expect "empty board: boots, named as unnamed" 0 "" $none boot "$work/empty.toml"
check "  ... the name is shown as (unnamed)" grep -q "^Board: (unnamed) (" "$work/out"
# --out: a boot without ACPI tables leaves no table of the earlier run; files sadxe did not
# write stay.
rm -rf "$work/stale"
"$sadxe" boot --out "$work/stale" > /dev/null
check "--out run 1 writes the DMAR" test -f "$work/stale/acpi/DMAR-VEXILSA.dat" -a -f "$work/stale/dmar/copy-1.dat"
touch "$work/stale/acpi/DMAR-VEXILSA.dsl"
expect "--out run 2 (no ACPI) succeeds" 0 "" $none boot "$work/no-acpi.toml" --out "$work/stale"
check "  ... the earlier DMAR is gone" test ! -e "$work/stale/acpi/DMAR-VEXILSA.dat" -a ! -e "$work/stale/dmar/copy-1.dat"
check "  ... the user's own file stays" test -f "$work/stale/acpi/DMAR-VEXILSA.dsl"
check "  ... this run's files are there" test -f "$work/stale/nvs.bin" -a -f "$work/stale/bootscript.json"
check "  ... no staging folder is left" test -z "$(find "$work/stale" -name '.sadxe-staging-*')"
printf '../outside\n/etc/passwd\nnvs.bin\n' > "$work/stale/.sadxe-artifacts"
touch "$work/outside"
"$sadxe" boot "$work/no-acpi.toml" --out "$work/stale" > /dev/null
check "  ... a listed path outside DIR is never removed" test -f "$work/outside"

# --- Exit statuses and messages -------------------------------------------------------------------
expect "six-field --dram is a bad argument" 2 "has 6 fields" $none translate --dram 1,2,3,4,5,6
expect "bad address is a bad argument" 2 "not a number" $none translate --registers "$regs" 0x40 0xZZ
check "  ... nothing is translated" test ! -s "$work/out"
expect "untranslatable address is exit 1" 1 "MMIO hole" $none translate --registers "$regs" 0x90000000
expect "a bad stdin line is exit 2, with its line number" 2 "line 4: '0xGG' is not a number" "$work/stdin-mixed" translate --registers "$regs"
check "  ... the good lines still print" test "$(wc -l < "$work/out")" -eq 1
check "  ... the hole line names its line" grep -q "line 5: 0x90000000" "$work/err"
touch "$work/a-file"
expect "failed --out is exit 3" 3 "--out" $none boot --out "$work/a-file/x"
check "  ... before any report is printed" test ! -s "$work/out"
expect "--out \"\" is an error, not no --out" 2 "--out: an empty folder name" $none boot --out ""
expect "unknown command is named" 2 "unknown command 'bot'" $none bot
expect "--version" 0 "" $none --version
check "  ... prints the version" grep -q "^sadxe [0-9]" "$work/out"
expect "--registers \"\" is an error" 2 "--registers needs NAME=VALUE" $none translate --registers "" 0x40
expect "a register named twice" 2 "Tolud is given twice" $none translate --registers Tolud=1,Tolud=2 0x40
expect "a value too wide: one error" 2 "^sadxe translate: --registers: Tolud=0x1FFFFFFFF is wider than the register$" $none translate --registers Tolud=0x1FFFFFFFF 0x40
expect "an unknown register" 2 "'Bogus' is not a register" $none translate --registers Bogus=1 0x40
expect "BOARD and --registers together" 2 "not both" $none translate "$work/empty.toml" --registers "$regs" 0x40
expect "translate: bad board exits 2" 2 "bad.toml:2" $none translate "$work/bad.toml" 0x40
expect "control characters in board strings are escaped" 0 "" $none boot "$work/escape.toml"
check "  ... no ESC byte reaches the terminal" test "$(grep -c $'\x1b' "$work/out")" -eq 0
check "  ... it is shown as \\x1B" grep -qF 'Board: \x1B[2Jclear' "$work/out"
"$sadxe" boot > /dev/full 2> "$work/err"; status=$?
check "a report to a full disk is exit 3" test $status -eq 3
check "  ... and says so" grep -q "cannot write the report" "$work/err"
for stride in 1003:1003rd 1001:1001st 1002:1002nd 1013:1013th 1012:1012th; do
  "$sadxe" translate --check --stride "${stride%%:*}" > "$work/out"
  check "--check --stride ${stride%%:*} says every ${stride##*:} line" grep -q "(every ${stride##*:} line)" "$work/out"
done

# --- One report: text and JSON say the same thing the same way ---------------------------------
"$sadxe" boot --json > "$work/json2"
check "two JSON boots are byte-identical" cmp -s "$work/json" "$work/json2"
check "JSON has schema_version 1 and a summary" python3 -c "
import json, sys
d = json.load(open('$work/json'))
s = d['summary']
sys.exit(0 if d['schema_version'] == 1 and s['entry_point_status'] == 'EFI_SUCCESS' and
         len(s['acpi_tables_installed']) == 3 and s['warnings'] == [] else 1)"
check "JSON keys are snake_case, values of address-like keys hex strings, no pointers" python3 -c "
import json, re, sys
hexkeys = {'address', 'base', 'limit', 'register_base', 'value', 'mask', 'start', 'flags',
           'lock_register', 'creator_revision', 'offset', 'register'}
bad = []
def walk(node, path):
    if isinstance(node, dict):
        for k, v in node.items():
            if not re.fullmatch('[a-z0-9_]+', k): bad.append(path + '.' + k)
            if k == 'interface': bad.append(path + '.interface (a pointer)')
            if k in hexkeys and v is not None and not (isinstance(v, str) and v.startswith('0x')):
                bad.append(path + '.' + k + '=' + repr(v))
            walk(v, path + '.' + k)
    elif isinstance(node, list):
        for i, v in enumerate(node): walk(v, path + '[%d]' % i)
walk(json.load(open('$work/json')), '')
print('\n'.join(bad[:10]))
sys.exit(1 if bad else 0)"
check "DMAR host address width: 39 bits in text and JSON" python3 -c "
import json, sys
d = json.load(open('$work/json'))
sys.exit(0 if d['dmar']['installed']['host_address_width_bits'] == 39 else 1)"
check "  ... (text)" grep -q "host address width 39 bits" "$work/text"
# The installed copy is the End-of-DXE one: the IGD's unit is its first structure.
check "DMAR structure offsets are @0x... in text" grep -q "DRHD @0x030, 24 bytes" "$work/text"
check "  ... and 0x... in JSON" python3 -c "
import json, sys
d = json.load(open('$work/json'))
sys.exit(0 if d['dmar']['installed']['structures'][0]['offset'] == '0x030' else 1)"
check "no decimal offsets in text" test "$(grep -cE '@[0-9]+[,: ]' "$work/text")" -eq 0
check "boot-script lines name the function and register" grep -q "0xF80100E8 = 0x00008000  00:02.0 swsci (0xE8)" "$work/text"
check "  ... also through 0xCF8/0xCFC" grep -q "0x0CFC = 0x10  00:00.0 lock (0x88)" "$work/text"
check "  ... and JSON says the same, width in bits" python3 -c "
import json, sys
r = [r for r in json.load(open('$work/json'))['boot_script']['records'] if r['address'] == '0xF80100E8'][0]
sys.exit(0 if r['width_bits'] == 32 and r['address'] == '0xF80100E8' and
         r['pci_function'] == '00:02.0' and r['register'] == '0x0E8' else 1)"
check "a dropped DMAR scope says why" grep -q "dropped from the template: RMRR scope endpoint 00:14.1 (the function is absent on this board)" "$work/text"
"$sadxe" boot "$source_dir/boards/no-igd.toml" > "$work/text-no-igd"
check "  ... and so do dropped structures" grep -q "2 of the template's 5 structures dropped: no device scope was left in them" "$work/text-no-igd"
check "  ... in JSON too" python3 -c "
import json, sys
d = json.load(open('$work/json'))['dmar']
sys.exit(0 if d['template_structures'] == 5 and
         {'structure': 'RMRR', 'type': 'endpoint', 'pci_function': '00:14.1',
          'reason': 'the function is absent on this board'} in d['dropped_scopes'] else 1)"
check "the link outcome says what happened" grep -q "outcome: not deferred: this driver walked the PEG hierarchies" "$work/text"
check "text ends with the summary line" test "$(tail -n 1 "$work/text")" = "Summary: entry point returned EFI_SUCCESS; 3 ACPI table(s) installed (SSDT SaSsdt, SSDT PegSsdt, DMAR VEXILSA); no warnings"
run "$work/stdin-mixed" translate --registers "$regs" --json
check "translate JSON records carry input, line and schema_version" python3 -c "
import json, sys
rs = [json.loads(l) for l in open('$work/out')]
sys.exit(0 if [r['line'] for r in rs] == [1, 4, 5] and rs[1]['input'] == '0xGG' and
         not rs[1]['ok'] and all(r['schema_version'] == 1 for r in rs) and
         rs[0]['address'] == '0x40' else 1)"
"$sadxe" translate --check --json --stride 1001 > "$work/out"
check "--check --json has schema_version and the stride" python3 -c "
import json, sys
d = json.load(open('$work/out'))
sys.exit(0 if d['schema_version'] == 1 and d['stride'] == 1001 and d['problems'] == 0 else 1)"
check "bootscript.json carries schema_version and hex addresses" python3 -c "
import json, sys
d = json.load(open('$work/out-dir/bootscript.json'))
sys.exit(0 if d['schema_version'] == 1 and
         any(r['address'] == '0xF8000054' for r in d['records']) else 1)"

# sadxe s3
"$sadxe" s3 > "$work/s3.out"; status=$?
check "s3: the default board resumes completely" test $status -eq 0
check "s3: the lock is restored by the script" grep -q "0/0/0 host bridge .*lock (0x88)" "$work/s3.out"
"$sadxe" s3 --json > "$work/s3.json"; status=$?
check "s3 --json" python3 -c "import json,sys; d=json.load(open('$work/s3.json')); sys.exit(0 if d['schema_version']==1 and d['complete'] and d['unrestored']==[] and all(r['boot'].startswith('0x') for r in d['restored']) else 1)"
"$sadxe" boot --json > "$work/boot.json"
lock_record=$(python3 -c "
import json
d = json.load(open('$work/boot.json'))
records = d['boot_script']['records'] if isinstance(d['boot_script'], dict) else d['boot_script']
num = lambda v: int(v, 0) if isinstance(v, str) else v
print([r['index'] for r in records if num(r['address']) == 0xCFC][0])")
"$sadxe" s3 --drop-record "$lock_record" --json > "$work/s3-drop.json"; status=$?
check "s3: a dropped record exits 1" test $status -eq 1
check "s3: ... and names exactly that register" python3 -c "import json,sys; u=json.load(open('$work/s3-drop.json'))['unrestored']; sys.exit(0 if len(u)==1 and u[0]['function']=='0/0/0' and u[0]['register']=='lock' and u[0]['bits']=='0x10' and u[0]['fault']=='not_restored' else 1)"
"$sadxe" s3 --drop-record 100000 > /dev/null 2> "$work/s3-range.err"; status=$?
check "s3: a record that does not exist exits 2" test $status -eq 2
printf '[s3]\nrestored_by_platform = ["0/2/0:nonsense"]\n' > "$work/s3-bad.toml"
"$sadxe" s3 "$work/s3-bad.toml" > /dev/null 2> "$work/s3-bad.err"; status=$?
check "s3: a bad [s3] entry exits 2" test $status -eq 2
check "s3: ... with file and line" grep -q "s3-bad.toml:2:.*nonsense" "$work/s3-bad.err"
"$sadxe" s3 "$work/bad.toml" > /dev/null 2>&1; status=$?
check "s3: bad board exits 2" test $status -eq 2

finish_checks
