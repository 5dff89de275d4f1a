#!/usr/bin/env bash
# The sadxe command as a user meets it: help texts, exit statuses, the JSON report and --out.
# Usage: cli_test.sh SADXE
set -u
sadxe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}

"$sadxe" --help > "$work/help" 2>&1
check "top-level help names boot and translate" grep -q "boot" "$work/help"
"$sadxe" boot --help > "$work/boot-help" 2>&1
check "boot help explains --out" grep -q -- "--out" "$work/boot-help"

"$sadxe" boot > "$work/text"; status=$?
check "default board boots" test $status -eq 0
check "text report lists the SaNvsArea" grep -q "PciExpressBaseAddress" "$work/text"

"$sadxe" boot --json > "$work/json"; status=$?
check "json report is valid JSON" python3 -c "import json,sys; d=json.load(open('$work/json')); sys.exit(0 if 'sa_nvs_area' in d and 'protocols' in d else 1)"

"$sadxe" boot --out "$work/out" > /dev/null; status=$?
check "--out succeeds" test $status -eq 0
check "nvs.bin holds the 500-byte area" test "$(stat -c %s "$work/out/nvs.bin" 2>/dev/null)" = 500
# The bytes at known offsets, from the default board's inputs: power conservation 6, IGD enabled,
# panel type 1, three pipes, package C-state config 0x0B AND 7, brightness 100, backlight mode 2,
# IGD ACPI flags 1, the configuration window, LtrEnable/ObffEnable pairs, the two LTR constants,
# PEG ACPI flags, MSR 0xE2 AND 0xF, the CPUID signature, the remapping units and the IGD vendor.
nvs_bytes() {  # nvs_bytes OFFSET COUNT: the bytes as lower-case hex without blanks
  od -An -tx1 -j "$(($1))" -N "$2" "$work/out/nvs.bin" 2>/dev/null | tr -d ' \n'
}
for field in 0x004:06 0x005:01 0x006:01 0x008:03 0x00D:03 0x080:64 0x081:02 0x086:01 \
             0x0B6:000000f8 0x0C8:010001000100 0x0D0:46084608 0x0D4:010000 0x0D8:03 \
             0x0EA:a1050c00 0x107:00 0x108:0000d9fe 0x110:0010d9fe 0x114:d05a; do
  offset=${field%%:*} want=${field#*:}
  check "nvs.bin at $offset is $want" test "$(nvs_bytes "$offset" $((${#want} / 2)))" = "$want"
done

printf '[cpu]\nsignature = "x"\n' > "$work/bad.toml"
"$sadxe" boot "$work/bad.toml" > "$work/bad.out" 2> "$work/bad.err"; status=$?
check "bad board exits 2" test $status -eq 2
check "bad board error names file and line" grep -q "bad.toml:2" "$work/bad.err"

"$sadxe" boot "$work/missing.toml" > /dev/null 2> "$work/missing.err"; status=$?
check "missing board exits 2" test $status -eq 2

"$sadxe" boot --no-such-option > /dev/null 2>&1; status=$?
check "unknown option exits 2" test $status -eq 2

# sadxe translate
regs=Tolud=0x80000000,RemapBase=0x400000000,RemapLimit=0x47FF00000,Tom=0x400000000,InterChannelDecode=0x8000,IntraChannelDecode0=0x10,IntraChannelDecode1=0x10,DimmDecode0=8,DimmDecode1=8
"$sadxe" translate --registers "$regs" 0x12345678 > "$work/tr.out"; status=$?
check "translate decodes an address" grep -q "channel 1  dimm 0  rank 0  bank group 0  bank 0  row 1165  column 695" "$work/tr.out"
"$sadxe" translate --registers "$regs" 0x40 0x90000000 0x80 > "$work/tr2.out" 2> "$work/tr2.err"; status=$?
check "an address in the hole exits 1" test $status -eq 1
check "the others still print" test "$(wc -l < "$work/tr2.out")" -eq 2
check "the hole address gets a message" grep -q "0x90000000.*MMIO hole" "$work/tr2.err"
"$sadxe" translate --registers "$regs" --dram 1,0,0,0,0,1165,695 --json > "$work/tr3.out"; status=$?
check "--dram --json" python3 -c "import json,sys; d=json.loads(open('$work/tr3.out').read()); sys.exit(0 if d['ok'] and d['address']==0x12345678 and d['row']==1165 else 1)"
printf '0x40\n0x1000\n' | "$sadxe" translate --registers "$regs" > "$work/tr4.out"; status=$?
check "addresses from stdin" test $status -eq 0 -a "$(wc -l < "$work/tr4.out")" -eq 2
"$sadxe" translate --check > "$work/tr5.out"; status=$?
check "--check on the default board" grep -q "all come back" "$work/tr5.out"
"$sadxe" translate --registers Bogus=1 0x40 > /dev/null 2>&1; status=$?
check "unknown register name exits 2" test $status -eq 2
"$sadxe" translate "$work/bad.toml" 0x40 > /dev/null 2>&1; status=$?
check "translate: bad board exits 2" test $status -eq 2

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

echo "$passed passed, $failed failed"
test $failed -eq 0
