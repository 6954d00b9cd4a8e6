#!/usr/bin/env bash
# Builds one libFuzzer target with g++ instead of clang, for toolchains whose
# clang cannot compile the engine (clang 14 has no std::expected with
# libstdc++ 12). g++ instruments with trace-pc and trace-cmp; the shim turns
# trace-pc into libFuzzer's 8-bit counters; libFuzzer's own trace-pc stub is
# weakened in a private copy of its archive.
#   fuzz/gcc/build-target.sh admit_open OUT_DIR "src/zip/*.cpp src/opc/*.cpp ..."
set -euo pipefail
name=$1; out=$2; sources=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
fuzzer_lib=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -1)
mkdir -p "$out/obj"
objcopy --weaken-symbol=__sanitizer_cov_trace_pc "$fuzzer_lib" "$out/libfuzzer.a"
flags="-std=c++23 -O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fsanitize-coverage=trace-pc,trace-cmp -I$root/src"
objs=()
cd "$root"
for f in $sources fuzz/$name.cpp; do
  o="$out/obj/$(echo "$f" | tr / _).o"
  g++ $flags -c "$f" -o "$o" &
  objs+=("$o")
  while [ "$(jobs -r | wc -l)" -ge 4 ]; do sleep 0.1; done
done
wait
g++ -O1 -c fuzz/gcc/coverage_shim.cpp -o "$out/shim.o"
g++ -fsanitize=address,undefined -o "$out/fuzz_$name" "${objs[@]}" "$out/shim.o" "$out/libfuzzer.a" \
  -lz -licuuc -licui18n -licudata -lcrypto -lpthread -lstdc++ -lm
