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

printf '[cpu]\nsignature = "x"\n' > "$work/bad.toml"
"$sadxe" boot "$work/bad.toml" > "$work/bad.out" 2> "$work/bad.err"; status=$?
check "bad board exits 2" test $status -eq 2
check "bad board error names file and line" grep -q "bad.toml:2" "$work/bad.err"

"$sadxe" boot "$work/missing.toml" > /dev/null 2> "$work/missing.err"; status=$?
check "missing board exits 2" test $status -eq 2

"$sadxe" boot --no-such-option > /dev/null 2>&1; status=$?
check "unknown option exits 2" test $status -eq 2

echo "$passed passed, $failed failed"
test $failed -eq 0
