#!/usr/bin/env bash
# Installs what is missing, builds and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
exec "${BUILD_DIR:-$root/build}/zelvorin-pdv" "$@"
