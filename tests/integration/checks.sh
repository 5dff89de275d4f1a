# Sourced by the integration test scripts that count named checks: check NAME COMMAND... runs the
# command, counts it as passed or failed and names a failure; finish_checks prints the counts
# and fails the test when any check failed.
passed=0 failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
finish_checks() {
  echo "$passed passed, $failed failed"
  test $failed -eq 0
}
