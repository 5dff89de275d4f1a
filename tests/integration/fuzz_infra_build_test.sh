#!/usr/bin/env bash
# The fuzz targets as OSS-Fuzz and ClusterFuzzLite build and run them: .clusterfuzzlite/build.sh
# with the variables those services set (clang; CFLAGS/CXXFLAGS with -fsanitize=fuzzer-no-link
# and a sanitizer; LIB_FUZZING_ENGINE=-fsanitize=fuzzer; a scratch $OUT, $SRC and $WORK), then
# every target in $OUT over its seed corpus with its .options and dictionary, as the services'
# first run does. Checks that each fuzz/*.cpp gave a target, that the targets the project seeds
# have a seed corpus, and that every run ends without a finding.
#   fuzz_infra_build_test.sh SOURCE_DIR [SANITIZER]   (SANITIZER: address (default) or undefined)
set -euo pipefail
source "$(dirname "$0")/require_tools.sh"
require_tools fuzz_infra_build clang clang zip zip unzip unzip cmake cmake ninja ninja-build
root=$1
sanitizer=${2:-address}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export CC=clang CXX=clang++
# The flags of the services' builds for the sanitizer (their defaults, without libc++, which
# this machine's toolchain lacks).
common="-O1 -fno-omit-frame-pointer -gline-tables-only"
case $sanitizer in
  address) flags="-fsanitize=address -fsanitize-address-use-after-scope" ;;
  undefined)
    flags="-fsanitize=array-bounds,bool,builtin,enum,float-divide-by-zero,function"
    flags+=",integer-divide-by-zero,null,object-size,return,returns-nonnull-attribute,shift"
    flags+=",signed-integer-overflow,unsigned-integer-overflow,unreachable,vla-bound,vptr"
    flags+=" -fno-sanitize-recover=all" ;;
  *) echo "FAIL: fuzz_infra_build: unknown sanitizer $sanitizer" >&2; exit 1 ;;
esac
export CFLAGS="$common $flags -fsanitize=fuzzer-no-link"
export CXXFLAGS="$CFLAGS"
export LIB_FUZZING_ENGINE=-fsanitize=fuzzer
export OUT=$scratch/out WORK=$scratch/work SRC=$scratch/src
mkdir -p "$OUT" "$WORK" "$SRC"
ln -s "$root" "$SRC/sa-dxe"

if ! bash "$root/.clusterfuzzlite/build.sh" >"$scratch/build.log" 2>&1; then
  tail -40 "$scratch/build.log" >&2
  echo "FAIL: fuzz_infra_build: .clusterfuzzlite/build.sh failed" >&2
  exit 1
fi

fail=0
for source in "$root"/fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  if [ ! -x "$OUT/$target" ] || [ ! -f "$OUT/$target.options" ]; then
    echo "FAIL: fuzz_infra_build: $target or its .options missing from \$OUT" >&2
    fail=1
    continue
  fi
  # Targets whose seeds come from the sample boards (fuzz/support/seeds.h) must ship them.
  if grep -q WriteSeedsIfAsked "$source" && [ ! -f "$OUT/${target}_seed_corpus.zip" ]; then
    echo "FAIL: fuzz_infra_build: $target has no seed corpus" >&2
    fail=1
    continue
  fi
  corpus=$scratch/corpus/$target
  mkdir -p "$corpus"
  if [ -f "$OUT/${target}_seed_corpus.zip" ]; then
    unzip -q "$OUT/${target}_seed_corpus.zip" -d "$corpus"
  fi
  options=$(sed -n 's/^\([a-z_]*\) = \(.*\)$/-\1=\2/p' "$OUT/$target.options" |
            sed "s|^-dict=|-dict=$OUT/|")
  # shellcheck disable=SC2086
  if ! (cd "$OUT" && "./$target" $options -runs=0 "$corpus") >"$scratch/$target.log" 2>&1; then
    tail -20 "$scratch/$target.log" >&2
    echo "FAIL: fuzz_infra_build: $target failed on its seed corpus" >&2
    fail=1
    continue
  fi
  seeds=$(ls "$corpus" | wc -l)
  echo "fuzz_infra_build: $target: $seeds seeds ok$([ -f "$OUT/$target.dict" ] && echo ", dictionary")"
done
[ $fail -eq 0 ] && echo "PASS: fuzz_infra_build ($sanitizer)"
exit $fail
