#!/usr/bin/env bash
# Fuzzes the DER reader and the signed-attribute checks with libFuzzer under AddressSanitizer
# and UndefinedBehaviorSanitizer, seeded with blocks made the way the page makes them.
# Not part of the tests: needs clang and libclang-rt-14-dev.
#   certstore/fuzz/run.sh [seconds]   (default 180)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-180}
work=${FUZZ_WORK:-$here/../../build-fuzz}
mkdir -p "$work/corpus" "$work/artifacts"
src=$here/../src
common=$here/../../common/include
flags=(-std=c++20 -g -O1 -I"$src" -I"$common")
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$here/der_fuzzer.cc" "$src/der.cc" "$src/cms.cc" -lcrypto -o "$work/der_fuzzer"
clang++ "${flags[@]}" -I"$here/../tests" "$here/make_seeds.cc" "$here/../tests/signed_attributes_fixture.cc" \
  -lcrypto -o "$work/make_seeds"
"$work/make_seeds" "$work/corpus"
cd "$work"
./der_fuzzer -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" corpus 2>&1 | tee fuzz.log | grep -E "^(#[0-9]+ +DONE|stat::|==|SUMMARY)" || true
if ls "$work/artifacts/"* >/dev/null 2>&1; then
  echo "crash inputs in $work/artifacts" >&2
  exit 1
fi
