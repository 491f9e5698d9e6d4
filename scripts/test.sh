#!/usr/bin/env bash
# Installs what is missing, builds and runs every gate: the build with warnings as errors, the
# format check, the tests (qmllint among them), a bounded fuzzing run, and the tests again in a
# second build with AddressSanitizer and UndefinedBehaviorSanitizer, after a second run of the
# tests with every core kept busy. Tests run headless, inside a private network namespace when
# possible, so that no broadcast leaves the machine.
# SANITIZE=0 skips the sanitizer build and run; LOADED=0 the run under load.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
asan_dir="${ASAN_BUILD_DIR:-$root/build-asan}"
export BUILD_DIR="$build_dir"
start=$(date +%s)
stamp() { echo "[test] $1 ($(($(date +%s) - start)) s)"; }

# The suite's own build keeps warnings as errors.
PDV_WERROR=ON "$root/scripts/setup.sh" --tests
stamp "Compilação concluída."

bash "$root/scripts/check_format.sh"

# Optional services some tests use (each script decides by itself whether it can run).
for hook in "$root"/scripts/pre-test.d/*.sh; do
  [ -f "$hook" ] || continue
  bash "$hook" || echo "[test] Aviso: $(basename "$hook") falhou; os testes que dependem dele serão ignorados."
done

# Bounded fuzzing of the message reader (skips itself without clang's fuzzer runtime).
if [ -f "$root/scripts/fuzz.sh" ]; then
  bash "$root/scripts/fuzz.sh"
  stamp "Fuzzing concluído."
fi

export QT_QPA_PLATFORM=offscreen
# Runs ctest on the build folder $1 (further arguments go to ctest) in a private network
# namespace (loopback only) when possible.
run_tests() {
  local dir="$1"
  shift
  local status=0
  run_tests_in_netns "$dir" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    # The failed checks once more at the end, where a long log's tail still shows them.
    echo "[test] Verificações que falharam em $dir:"
    grep -hE -A2 '^(FAIL!|XPASS)' "$dir"/Testing/Temporary/LastTest*.log 2>/dev/null | cut -c1-400 | tail -n 60 || true
  fi
  return "$status"
}
run_tests_in_netns() {
  local dir="$1"
  shift
  local run_ctest=(ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@")
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
    echo "[test] Rodando os testes de $dir em um namespace de rede privado (somente loopback)."
    unshare --net sh -c 'ip link set lo up && exec "$@"' netns "${run_ctest[@]}"
  elif unshare --map-root-user --net true 2>/dev/null; then
    echo "[test] Rodando os testes de $dir em um namespace de rede privado (somente loopback)."
    unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' netns "${run_ctest[@]}"
  else
    echo "[test] Aviso: sem namespace de rede privado; os testes enviam apenas para 127.0.0.1."
    "${run_ctest[@]}"
  fi
}

run_tests "$build_dir"
stamp "Testes concluídos."

# Once more while another process keeps every core busy: a test that only passes on an idle
# machine waits on time instead of on what it checks. LOADED=0 skips this pass.
if [ "${LOADED:-1}" != 0 ] && command -v stress-ng >/dev/null 2>&1; then
  echo "[test] Rodando os testes de novo com todos os núcleos ocupados (stress-ng)..."
  stress-ng --cpu 0 --timeout 1800s >/dev/null 2>&1 &
  stress_pid=$!
  loaded_status=0
  run_tests "$build_dir" || loaded_status=$?
  kill "$stress_pid" 2>/dev/null || true
  wait "$stress_pid" 2>/dev/null || true
  [ "$loaded_status" -eq 0 ] || exit "$loaded_status"
  stamp "Testes com carga concluídos."
fi

if [ "${SANITIZE:-1}" != 0 ]; then
  echo "[test] Compilando com AddressSanitizer e UndefinedBehaviorSanitizer em $asan_dir ..."
  cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDV_SANITIZE=ON >/dev/null
  cmake --build "$asan_dir" -j "$(nproc)"
  stamp "Compilação com sanitizadores concluída."
  # Qt's own libraries are not instrumented: their allocations would be reported as leaks.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1"
  run_tests "$asan_dir"
  stamp "Testes com sanitizadores concluídos."
fi
