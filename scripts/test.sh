#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (headless, inside a private network
# namespace when possible, so that no broadcast leaves the machine).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
export BUILD_DIR="$build_dir"
"$root/scripts/setup.sh" --tests

# Optional services some tests use (each script decides by itself whether it can run).
for hook in "$root"/scripts/pre-test.d/*.sh; do
  [ -f "$hook" ] || continue
  bash "$hook" || echo "[test] Aviso: $(basename "$hook") falhou; os testes que dependem dele serão ignorados."
done

# Bounded fuzzing of the message reader (skips itself without clang's fuzzer runtime).
if [ -f "$root/scripts/fuzz.sh" ]; then
  bash "$root/scripts/fuzz.sh"
fi

export QT_QPA_PLATFORM=offscreen
run_ctest=(ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)")
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
  echo "[test] Rodando os testes em um namespace de rede privado (somente loopback)."
  unshare --net sh -c 'ip link set lo up && exec "$@"' netns "${run_ctest[@]}"
elif unshare --map-root-user --net true 2>/dev/null; then
  echo "[test] Rodando os testes em um namespace de rede privado (somente loopback)."
  unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' netns "${run_ctest[@]}"
else
  echo "[test] Aviso: sem namespace de rede privado; os testes enviam apenas para 127.0.0.1."
  "${run_ctest[@]}"
fi
