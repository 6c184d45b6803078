#!/bin/sh
# Builds the tag model's libFuzzer target with clang and runs it for the given
# number of seconds (default 600). Crashing or hanging inputs land in
# tests/fuzz/findings/; copy each into tests/fuzz/regressions/ once it is fixed.
set -eu
seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
san="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORVELLE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target fuzz_tagmodel -j"${FUZZ_JOBS:-3}"
corpus="$build/fuzz-corpus"
mkdir -p "$corpus" "$root/tests/fuzz/findings"
cp -n "$root"/tests/fuzz/regressions/* "$corpus"/ 2>/dev/null || true
cp -n "$root"/tests/fuzz/seeds/* "$corpus"/ 2>/dev/null || true
exec "$build/bin/fuzz_tagmodel" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=70000 -artifact_prefix="$root/tests/fuzz/findings/"
