#!/usr/bin/env bash
# Real printing for the tests: as root, installs CUPS with the PDF virtual printer when missing,
# starts the scheduler (local socket and loopback only, no printer sharing or browsing) and adds
# the test queues, all through cups-pdf, whose PDFs go to /var/spool/cups-pdf/<user>/:
#   PDV_PDF      accepting, A4
#   PDV_ROLO     accepting, roll paper only (tests/fixtures/pdv_rolo.ppd: 80 mm default, 58 mm),
#                its PDFs in /var/spool/cups-pdf-rolo/<user>/
#   PDV_ROLO58   accepting, 58 mm roll paper only (tests/fixtures/pdv_rolo58.ppd), its PDFs in
#                /var/spool/cups-pdf-rolo58/<user>/
#   PDV_RECUSA   rejecting jobs (cupsreject)
#   PDV_PAUSADA  accepting but paused (cupsdisable): a job stays in the queue
# Without root, or when the scheduler refuses a queue, it says so and the printing tests skip
# themselves (each one that needs a queue checks that they all exist).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
spool=/var/spool/cups-pdf

pular="os testes de impressão serão ignorados"
if [ "$(id -u)" -ne 0 ]; then
  echo "[cups] Sem root: $pular."
  exit 0
fi

packages=(cups printer-driver-cups-pdf poppler-utils)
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
# The roll queue writes to its own folder, so that tests reading PDV_PDF's newest output never see
# a roll receipt.
spool_rolo=/var/spool/cups-pdf-rolo
if [ -f "$pdfconf" ]; then
  sed -E "s|^Out .*|Out ${spool_rolo}/\${USER}|; s|^AnonDirName .*|AnonDirName ${spool_rolo}/ANONYMOUS|" "$pdfconf" \
    >/etc/cups/cups-pdf-PDV_ROLO.conf
fi
mkdir -p "$spool_rolo"
spool_rolo58=/var/spool/cups-pdf-rolo58
if [ -f "$pdfconf" ]; then
  sed -E "s|^Out .*|Out ${spool_rolo58}/\${USER}|; s|^AnonDirName .*|AnonDirName ${spool_rolo58}/ANONYMOUS|" "$pdfconf" \
    >/etc/cups/cups-pdf-PDV_ROLO58.conf
fi
mkdir -p "$spool_rolo58"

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
  echo "[cups] O cupsd não iniciou: $pular."
  exit 1
fi

ppd_pdf="$(ls /usr/share/ppd/cups-pdf/*.ppd 2>/dev/null | head -n 1 || true)"
if [ -z "$ppd_pdf" ]; then
  echo "[cups] PPD do cups-pdf não encontrado: $pular."
  exit 1
fi
# Runs a CUPS command; when the scheduler refuses it (another CUPS service that does not let
# this user manage queues: "lpadmin: Unauthorized"), says so and stops.
cups() {
  local saida
  if ! saida="$("$@" 2>&1)"; then
    echo "[cups] $1 recusado pelo CUPS (${saida:-sem mensagem}): as filas de teste não foram criadas, $pular."
    exit 1
  fi
}
# Creates the queue $1 with the PPD $2 when missing; a roll queue always gets its own PPD.
# cups-pdf reads /etc/cups/cups-pdf-<name>.conf for the device cups-pdf:/<name> ($4).
fila() {
  if ! lpstat -p "$1" >/dev/null 2>&1 || [ "${3:-}" = sempre ]; then
    cups lpadmin -p "$1" -E -v "cups-pdf:/${4:-}" -P "$2" -o printer-is-shared=false
  fi
}
fila PDV_PDF "$ppd_pdf"
fila PDV_ROLO "$root/tests/fixtures/pdv_rolo.ppd" sempre PDV_ROLO
fila PDV_ROLO58 "$root/tests/fixtures/pdv_rolo58.ppd" sempre PDV_ROLO58
# PostScript through pdftocairo keeps the text of the receipt readable in the output PDF.
for q in PDV_ROLO PDV_ROLO58; do
  cups lpadmin -p "$q" -o pdftops-renderer-default=pdftocairo
done
fila PDV_RECUSA "$ppd_pdf"
fila PDV_PAUSADA "$ppd_pdf"
for q in PDV_PDF PDV_ROLO PDV_ROLO58 PDV_PAUSADA; do
  cups cupsaccept "$q"
done
for q in PDV_PDF PDV_ROLO PDV_ROLO58 PDV_RECUSA; do
  cups cupsenable "$q"
done
cups cupsreject -r "fila de teste que recusa trabalhos" PDV_RECUSA
cups cupsdisable -r "fila de teste pausada" PDV_PAUSADA
# Jobs that an earlier run left held in the paused queue.
cancel -a PDV_PAUSADA 2>/dev/null || true
echo "[cups] Filas PDV_PDF, PDV_ROLO, PDV_ROLO58, PDV_RECUSA e PDV_PAUSADA prontas (saída em $spool)."
