# Set-up shared by the app benchmarks, sourced by erstesbild.sh, leerlauf.sh
# and auftraege.sh after `set -euo pipefail`. Takes the build folder as the
# first argument and leaves `bau`, `arbeit` (a work folder with a local device
# list, an SD box first and a Lyra, in `arbeit/quelle`; XDG_RUNTIME_DIR is a
# folder in it) and the functions below. On every exit the app (`apid`, where
# a script starts one), the X server and a loop card (`karte`) end and
# `arbeit` goes.

bau=$(cd "${1:?Build-Ordner fehlt}" && pwd)
command -v Xvfb >/dev/null || { echo "Xvfb fehlt (Paket xvfb)" >&2; exit 1; }

arbeit=$(mktemp -d "/tmp/torvi$(basename "$0" .sh).XXXXXX")
xpid=""
apid=""
aufraeumen() {
    [ -n "$apid" ] && kill "$apid" 2>/dev/null && wait "$apid" 2>/dev/null || true
    kartenLoesen
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null || true
    rm -rf "$arbeit"
}
trap aufraeumen EXIT

mkdir -p "$arbeit/quelle" "$arbeit/laufzeit"
chmod 700 "$arbeit/laufzeit"
export XDG_RUNTIME_DIR=$arbeit/laufzeit
cat >"$arbeit/quelle/manifest.json" <<'JSON'
{"format": 1, "geraete": [
  {"id": "box", "name": "Box", "art": "sd", "min_gb": 4, "max_gb": 128},
  {"id": "lyra", "name": "Lyra", "art": "lyra"}]}
JSON

# Starts a virtual X display of its own and leaves its number in `n`.
xStarten() {
    n=$((90 + $$ % 150))
    while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -nolisten tcp -screen 0 1024x900x24 >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
}

# Jobs in the same app (as root, with loop devices): `auftragsQuelle` makes a
# local source with one SD box, "box", and an image of 64 MiB (a FAT boot
# partition of 16 MiB with cmdline.txt, 16 MiB random, the rest zeros, xz), and
# the card `karte`, an image file on tmpfs.
# `auftraegeStarten NAME ANZAHL` starts the app in test mode with the
# preloaded technician (libtorvi_auftraege.so), which runs ANZAHL jobs on the
# card; `auftraegeAbwarten ANZAHL` attaches the card whenever a job's eject
# has detached it and prints the technician's line of each job (see
# auftraege.cpp) until the last one.
karte=""
auftragsQuelle() {
    local quelle=$arbeit/auftragsquelle roh=$arbeit/box.img
    mkdir -p "$quelle"
    truncate -s $((64 << 20)) "$roh"
    echo 'start=2048, size=32768, type=c' | sfdisk -q "$roh"
    truncate -s $((16 << 20)) "$arbeit/boot.img"
    mkfs.vfat -n boot "$arbeit/boot.img" >/dev/null 2>&1
    echo "console=serial0,115200 root=/dev/mmcblk0p2 rootwait" >"$arbeit/cmdline.txt"
    mcopy -i "$arbeit/boot.img" "$arbeit/cmdline.txt" ::cmdline.txt
    dd if="$arbeit/boot.img" of="$roh" bs=1M seek=1 conv=notrunc status=none
    head -c $((16 << 20)) /dev/urandom | dd of="$roh" bs=1M seek=24 conv=notrunc status=none
    rm -f "$arbeit/boot.img" "$arbeit/cmdline.txt"
    xz -1 -T0 -c "$roh" >"$quelle/box.img.xz"
    cat >"$quelle/manifest.json" <<JSON
{"format": 1, "geraete": [
  {"id": "box", "name": "Box", "art": "sd", "min_gb": 0, "max_gb": 128,
   "image": {"titel": "Box-Image", "groesse_roh": $((64 << 20)),
             "sha256_roh": "$(sha256sum "$roh" | cut -d' ' -f1)",
             "xz": {"datei": "box.img.xz", "groesse": $(stat -c %s "$quelle/box.img.xz"),
                    "sha256": "$(sha256sum "$quelle/box.img.xz" | cut -d' ' -f1)"}}}]}
JSON
    rm -f "$roh"
    karte=$(mktemp /dev/shm/torviauftrag.XXXXXX)
    truncate -s $((96 << 20)) "$karte"
}
kartenLoesen() {
    [ -n "$karte" ] || return 0
    local d
    for d in $(losetup -j "$karte" -O NAME -n 2>/dev/null); do
        # A job stopped midway may leave the boot partition mounted.
        awk -v p="${d}p" 'index($1, p) == 1 { print $2 }' /proc/mounts | xargs -r -n1 umount 2>/dev/null || true
        losetup -d "$d" 2>/dev/null || true
    done
    rm -f "$karte"
}
auftraegeStarten() {
    local name=$1 anzahl=$2
    mkfifo "$arbeit/$name.fifo"
    env DISPLAY=":$n" QT_QPA_PLATFORM=xcb TORVIFLASH_QUELLE="$arbeit/auftragsquelle" \
        TORVIFLASH_ORDNER="$arbeit/daten-$name" TORVIFLASH_API=http://127.0.0.1:9/ \
        TORVIFLASH_VIRTUELL=1 TORVIFLASH_ABBILD="$karte" \
        LD_PRELOAD="$bau/bench/app/libtorvi_auftraege.so" TORVI_AUFTRAEGE="$anzahl" \
        TORVI_AUFTRAEGE_FD=9 "$bau/bin/torviflash" 9>"$arbeit/$name.fifo" >"$arbeit/$name.log" 2>&1 &
    apid=$!
    exec 8<"$arbeit/$name.fifo"
}
auftraegeAbwarten() {
    local anzahl=$1 zeile="" teil gesehen=0
    while [ "$gesehen" -lt "$anzahl" ]; do
        kill -0 "$apid" 2>/dev/null || { echo "Die App ist beendet:" >&2; cat "$arbeit"/*.log >&2; exit 1; }
        [ -n "$(losetup -j "$karte" 2>/dev/null)" ] || losetup -f "$karte"
        # A read that times out keeps what it got of a line.
        teil=""
        if read -r -t 0.5 -u 8 teil; then
            echo "$zeile$teil"
            zeile=""
            gesehen=$((gesehen + 1))
        else
            zeile+=$teil
        fi
    done
}
