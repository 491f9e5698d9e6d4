#!/usr/bin/env bash
# Installs what is missing, fetches the interface fonts, configures and builds.
# Idempotent: a second run only rebuilds what changed.
# Usage: scripts/setup.sh [--tests]   (BUILD_DIR, BUILD_TYPE and PDV_WERROR=ON may be set in the
# environment)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

# What the interface loads at run time, by the imports of ui/ (installed without recommends, so
# each module is named): QtQml, QtQml.Models and WorkerScript (qml6-module-qtqml*), QtQuick,
# QtQuick.Window, QtQuick.Layouts, QtQuick.Controls.Basic and QtQuick.Templates (the controls'
# base), QtQuick.Dialogs with Qt.labs.folderlistmodel that its dialogs load; the platform plugins,
# the picture formats beyond PNG/JPEG/GIF (WebP, TIFF; SVG through qt6-svg) and Qt's own texts in
# Portuguese (qt6-translations-l10n: qtbase_pt_BR for the file dialogs).
packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-declarative-dev qt6-svg-dev libcups2-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins qt6-image-formats-plugins qt6-translations-l10n
  libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libssl-dev sqlite3
  fonts-dejavu-core fonts-roboto-unhinted
)
if [ "$with_tests" = 1 ]; then
  packages+=(poppler-utils libbenchmark-dev iproute2 util-linux clang libclang-rt-14-dev
    clang-format qt6-declarative-dev-tools python3 xvfb xauth imagemagick stress-ng)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Pacotes ausentes. Rode como root:"
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
  echo "[setup] Instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Interface fonts (not committed).
fonts="$root/ui/fonts"
mkdir -p "$fonts"
roboto=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
if [ ! -s "$fonts/Roboto.ttf" ] && [ -f "$roboto" ]; then
  cp "$roboto" "$fonts/Roboto.ttf"
fi
if [ ! -s "$fonts/RobotoMono.ttf" ]; then
  if command -v npm >/dev/null 2>&1; then
    tmp="$(mktemp -d)"
    if (cd "$tmp" && npm pack --silent @expo-google-fonts/roboto-mono@0.4 >/dev/null 2>&1); then
      tar -xzf "$tmp"/*.tgz -C "$tmp"
      f="$(find "$tmp/package" -name 'RobotoMono_400Regular.ttf' | head -n 1)"
      [ -n "$f" ] && cp "$f" "$fonts/RobotoMono.ttf"
    fi
    rm -rf "$tmp"
    [ -s "$fonts/RobotoMono.ttf" ] || echo "[setup] Aviso: não foi possível obter RobotoMono.ttf pelo npm; a fonte padrão será usada."
  else
    echo "[setup] Aviso: npm ausente; RobotoMono.ttf não foi obtida e a fonte padrão será usada."
  fi
fi

# PDV_WERROR is passed only when set, so a later run without it keeps the build folder's choice.
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${PDV_WERROR:+-DPDV_WERROR="$PDV_WERROR"} >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
