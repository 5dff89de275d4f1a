# Sourced by the integration test scripts: require_tools TEST PROGRAM PACKAGE [PROGRAM PACKAGE]...
# ends the test with a message naming the Debian package of the first program not found, rather
# than a "command not found" deep in its log. scripts/setup.sh installs every such package.
require_tools() {
  local test=$1
  shift
  while [ $# -ge 2 ]; do
    if ! command -v "$1" > /dev/null 2>&1; then
      echo "FAIL: $test: $1 not found: install the Debian package '$2'" \
           "(scripts/setup.sh installs every package the tests need)" >&2
      exit 1
    fi
    shift 2
  done
}
