#!/bin/bash -eu
# Builds every fuzz target of sa-dxe the way OSS-Fuzz and ClusterFuzzLite build projects: the
# compilers and their instrumentation from $CC, $CXX, $CFLAGS and $CXXFLAGS, the fuzzing engine
# from $LIB_FUZZING_ENGINE, everything put into $OUT:
#   $OUT/<target>                     the fuzz target (fuzz/<target>.cpp)
#   $OUT/<target>_seed_corpus.zip     its seeds (from the sample boards), when it has any
#   $OUT/<target>.dict                its dictionary, when its input holds magic values
#   $OUT/<target>.options             libFuzzer options (timeout, memory limit)
#   $OUT/sadxe-boards/                the sample board files the targets read at start
# $SRC (default: the parent of this file's directory) holds the source tree, $WORK (default: a
# temporary directory) the build tree. tests/integration/fuzz_infra_build_test.sh runs this here.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -n "${SRC:-}" ] && [ -d "$SRC/sa-dxe" ]; then
  root=$SRC/sa-dxe
fi
work=${WORK:-$(mktemp -d)}
build=$work/sadxe-fuzz-build
jobs=${JOBS:-$(nproc)}

# Build type None adds no flags of its own, so the optimisation is the service's ($CFLAGS: -O1
# with the sanitizers), as in its other projects' builds; Release would put -O3 after it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DSADXE_FUZZ=ON -DSADXE_LIB_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" -DSADXE_BUILD_EFI=OFF
cmake --build "$build" --target sadxe_fuzz_targets --parallel "$jobs"

rm -rf "$OUT/sadxe-boards"
cp -r "$root/boards" "$OUT/sadxe-boards"
for source in "$root"/fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  cp "$build/fuzz/fuzz_$target" "$OUT/$target"
  # The target writes its seeds and its dictionary itself (fuzz/support/seeds.h, dictionary.h).
  seeds=$work/seeds/$target
  rm -rf "$seeds" "$OUT/${target}_seed_corpus.zip" "$OUT/$target.dict"
  mkdir -p "$seeds"
  SADXE_FUZZ_WRITE_SEEDS=$seeds "$OUT/$target" -runs=0 >/dev/null 2>&1 || true
  if [ -n "$(ls -A "$seeds")" ]; then
    (cd "$seeds" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  fi
  SADXE_FUZZ_WRITE_DICT=$OUT/$target.dict "$OUT/$target" -runs=0 >/dev/null 2>&1 || true
  [ -s "$OUT/$target.dict" ] || rm -f "$OUT/$target.dict"
  {
    echo "[libfuzzer]"
    echo "timeout = 10"
    echo "rss_limit_mb = 2048"
    if [ -f "$OUT/$target.dict" ]; then
      echo "dict = $target.dict"
    fi
  } >"$OUT/$target.options"
done
