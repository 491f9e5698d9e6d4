#!/bin/sh
# Two instances of the real application in one private network namespace: a principal station
# and a terminal, each with its own home folder and its own virtual display. The terminal finds
# the principal station by its beacon, a user signs in on the terminal through the principal
# station, and screenshots of the terminal's screens are written to OUT_DIR.
#
# Usage: two_stations_screens.sh APP OUT_DIR
# Runs itself under netns-run when it is not yet inside a namespace with only loopback.
set -eu

APP=${1:?usage: two_stations_screens.sh APP OUT_DIR}
OUT=${2:?usage: two_stations_screens.sh APP OUT_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
# The shop's shared tools sit beside the project's folder.
NETNS_RUN=${NETNS_RUN:-$ROOT/../shared/tools/netns-run}

# Asked over netlink, which (unlike /sys) answers for the current namespace.
only_loopback() {
    [ "$(ip -o link show | awk -F': ' '{print $2}' | grep -vx lo | wc -l)" -eq 0 ]
}

if ! only_loopback; then
    exec "$NETNS_RUN" "$HERE/two_stations_screens.sh" "$APP" "$OUT"
fi

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d)
PIDS=""

cleanup() {
    for p in $PIDS; do
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A home of its own per station: mode, accepted terms, nothing else.
prepare_home() { # role mode
    h="$WORK/$1"
    mkdir -p "$h/.config/PDV_Maruvel" "$h/.config/Zelvorin Software" "$h/.local/share" "$h/.cache"
    printf '[General]\nmodo_operacao=%s\n' "$2" >"$h/.config/PDV_Maruvel/Configuracoes.conf"
    printf '[General]\nversao_aceita=1\ndata_aceite=2026-01-01T00:00:00Z\n' \
        >"$h/.config/Zelvorin Software/TermosUso.conf"
}

start_display() { # number
    Xvfb ":$1" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb$1.log" 2>&1 &
    PIDS="$PIDS $!"
    i=0
    while [ ! -e "/tmp/.X11-unix/X$1" ] && [ $i -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
}

start_app() { # role display
    h="$WORK/$1"
    (cd "$h" && exec env HOME="$h" XDG_CONFIG_HOME="$h/.config" XDG_DATA_HOME="$h/.local/share" \
        XDG_CACHE_HOME="$h/.cache" DISPLAY=":$2" QT_QPA_PLATFORM=xcb "$APP" >"$OUT/$1.log" 2>&1) &
    LAST_PID=$!
    PIDS="$PIDS $LAST_PID"
}

wait_for_line() { # log text seconds
    i=0
    while [ $i -lt $(($3 * 10)) ]; do
        if grep -qF "$2" "$1" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
        i=$((i + 1))
    done
    echo "not seen in $1 within $3 s: $2" >&2
    return 1
}

shot() { # display name
    /usr/bin/import -display ":$1" -window root "$OUT/$2.png"
    echo "screenshot: $OUT/$2.png"
}

prepare_home principal PRINCIPAL
prepare_home terminal TERMINAL
start_display 91
start_display 92

# The terminal first: its sign-in screen while no principal station answers yet.
start_app terminal 92
wait_for_line "$OUT/terminal.log" "[SISTEMA] Injeção concluída." 30
sleep 3
shot 92 terminal_1_procurando

start_app principal 91
PRINCIPAL_PID=$LAST_PID
wait_for_line "$OUT/principal.log" "[SERVIDOR] ✅ TCP ativo na porta 5005." 30
DB=$(find "$WORK/principal" -name zelvorin_pdv.db | head -n 1)
[ -n "$DB" ] || { echo "principal database not found" >&2; exit 1; }
# A cashier of the shop, stored as the principal station stores passwords.
HASH=$(printf '%s' 'senha-bia' | sha256sum | cut -d' ' -f1)
sqlite3 "$DB" "INSERT INTO usuarios (nome, usuario, senha, funcao, acessos, ativo)
               VALUES ('Bia Souza', 'bia', '$HASH', 'OPERADOR', '*', 1);"

wait_for_line "$OUT/terminal.log" "[CLIENTE] ✅ Conectado via TCP em " 60
sleep 1.5
shot 92 terminal_2_conectado
shot 91 principal_1

# A wrong password first: the principal station's refusal shows on the sign-in screen.
DISPLAY=:92 xdotool type --delay 60 'bia'
DISPLAY=:92 xdotool key Return
DISPLAY=:92 xdotool type --delay 60 'errada'
DISPLAY=:92 xdotool key Return
wait_for_line "$OUT/terminal.log" "] → LOGIN" 10
sleep 1.5
shot 92 terminal_3_senha_errada

# Then the right one (the password field keeps the focus, its text selected).
DISPLAY=:92 xdotool type --delay 60 'senha-bia'
DISPLAY=:92 xdotool key Return
wait_for_line "$OUT/terminal.log" "[CLIENTE] Heartbeat iniciado" 20
sleep 1.5
shot 92 terminal_4_entrou
wait_for_line "$OUT/principal.log" "[SESSION MANAGER] ✅ Login aprovado: 'Bia Souza'" 5
# The principal station hears the terminal's heartbeat and accepts it.
wait_for_line "$OUT/terminal.log" "] → PING" 15
if grep -F "[HEARTBEAT]" "$OUT/terminal.log"; then
    echo "heartbeat refused" >&2
    exit 1
fi
echo "OK: the terminal signed in through the principal station"

# The principal station goes away: the terminal reconnects, then gives up.
kill "$PRINCIPAL_PID"
wait_for_line "$OUT/terminal.log" "[CLIENTE] Tentativa de reconexão 1/3..." 15
sleep 0.5
shot 92 terminal_5_reconectando
wait_for_line "$OUT/terminal.log" "[CLIENTE] ❌ Servidor inacessível após todas as tentativas." 60
sleep 1.5
shot 92 terminal_6_inacessivel
echo "OK: connection states shown"
