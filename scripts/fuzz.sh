#!/usr/bin/env bash
# Builds the station-protocol reader fuzzer with clang (libFuzzer + AddressSanitizer, the library
# instrumented too) in its own build folder and runs it for a bounded time. Skips, saying why,
# when clang or its fuzzer runtime is missing. FUZZ_SECONDS sets the time (default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"

skip() { echo "[fuzz] Ignorado: $*"; exit 0; }

command -v clang++ >/dev/null 2>&1 || skip "clang++ não encontrado."
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n' \
  > "$probe_dir/probe.cpp"
clang++ -fsanitize=fuzzer,address "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1 \
  || skip "o runtime de fuzzing do clang (libclang-rt-dev) não está disponível."

echo "[fuzz] Compilando fuzz_station_reader em $build_dir ..."
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDV_WERROR=OFF \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" >/dev/null
cmake --build "$build_dir" --target fuzz_station_reader -j "$(nproc)" >/dev/null

corpus="$build_dir/fuzz-corpus"
mkdir -p "$corpus" "$build_dir/fuzz-artifacts"
cp -n "$root"/tests/fuzz/corpus_station_reader/* "$corpus"/ 2>/dev/null || true

echo "[fuzz] Rodando por ${seconds} s ..."
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
"$build_dir/fuzz_station_reader" "$corpus" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$build_dir/fuzz-artifacts/" -print_final_stats=1 2>"$build_dir/fuzz.log" \
  || { tail -n 60 "$build_dir/fuzz.log"; echo "[fuzz] Falha encontrada; veja $build_dir/fuzz-artifacts/"; exit 1; }
grep -E "stat::number_of_executed_units|Done" "$build_dir/fuzz.log" | sed 's/^/[fuzz] /' || true
echo "[fuzz] Nenhuma falha encontrada."
