#!/usr/bin/env bash
# Real printing for the tests: as root, installs CUPS with the PDF virtual printer when missing,
# starts the scheduler (local socket and loopback only, no printer sharing or browsing) and adds
# the queue PDV_PDF, whose PDFs go to /var/spool/cups-pdf/<user>/. Without root it does nothing
# and the printing test skips itself.
set -euo pipefail

queue=PDV_PDF
spool=/var/spool/cups-pdf

if [ "$(id -u)" -ne 0 ]; then
  echo "[cups] Sem root: a impressão real não será testada."
  exit 0
fi

packages=(cups printer-driver-cups-pdf)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "[cups] Instalando: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# No sharing and no announcements on the network.
conf=/etc/cups/cupsd.conf
if [ -f "$conf" ]; then
  sed -i -E 's/^[[:space:]]*Browsing[[:space:]]+.*/Browsing No/; s/^[[:space:]]*BrowseLocalProtocols[[:space:]]+.*/BrowseLocalProtocols none/' "$conf"
  grep -qE '^Browsing ' "$conf" || echo "Browsing No" >>"$conf"
  sed -i -E 's/^[[:space:]]*Port[[:space:]]+631/Listen localhost:631/' "$conf"
fi

# One output folder per user under the spool, whatever the job's home folder; file names carry
# the job id, so no job overwrites another's file.
pdfconf=/etc/cups/cups-pdf.conf
if [ -f "$pdfconf" ]; then
  sed -i -E "s|^#?[[:space:]]*Out[[:space:]].*|Out ${spool}/\${USER}|; s|^#?[[:space:]]*AnonDirName[[:space:]].*|AnonDirName ${spool}/ANONYMOUS|; s|^#?[[:space:]]*Label[[:space:]].*|Label 1|" "$pdfconf"
fi
mkdir -p "$spool"

if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  echo "[cups] Iniciando o cupsd."
  mkdir -p /run/cups
  /usr/sbin/cupsd
  for _ in $(seq 1 50); do
    lpstat -r 2>/dev/null | grep -q "is running" && break
    sleep 0.2
  done
fi
if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  echo "[cups] O cupsd não iniciou."
  exit 1
fi

if ! lpstat -p "$queue" >/dev/null 2>&1; then
  ppd="$(ls /usr/share/ppd/cups-pdf/*.ppd 2>/dev/null | head -n 1 || true)"
  if [ -z "$ppd" ]; then
    echo "[cups] PPD do cups-pdf não encontrado."
    exit 1
  fi
  lpadmin -p "$queue" -E -v cups-pdf:/ -P "$ppd" -o printer-is-shared=false
fi
cupsenable "$queue"
cupsaccept "$queue"
echo "[cups] Fila $queue pronta (saída em $spool)."
