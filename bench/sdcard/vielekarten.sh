#!/bin/bash
# Several-cards benchmark, run by hand as root (never by CTest):
#   bench/sdcard/vielekarten.sh BUILD_ORDNER [GROESSE_MIB]    (default: 512)
# Runs the real `torviflash --virtuell --auftrag` once with one card and once
# with KARTEN cards (default 4) in one job, each a tmpfs-backed loop card that
# the throttle shim makes as slow as a card in a reader of its own (RATEN
# write/read in MB/s, default 40/90), and prints per job:
#   Zeit      launch until the process ended (/usr/bin/time %e)
#   Entpacken CPU seconds of the decoding: the threads named "entpacken"
#             (the thread that reads and hashes the decoded stream and the
#             decoder threads it starts), sampled from /proc/PID/task every
#             0.1 s; a thread's last moments before it ends may be missed
#   RSS       peak resident memory (/usr/bin/time %M)
# then the ratios against the one-card job: time <= 1.10, decoding <= 1.1,
# RSS <= 64 MiB + 16 MiB per card beyond the first. RUNDEN: runs per case
# (default 2), the best of each is compared. Images (xz preset XZ_STUFE,
# default 6, as box images usually come) in /dev/shm/torvikarte/xz-STUFE;
# XZ_BLOECKE=1 packs them in one xz block (xz -T1) instead of several.
set -euo pipefail
. "$(dirname "$0")/gemeinsam.sh"
shift
mib=${1:-512}
karten=${KARTEN:-4}
runden=${RUNDEN:-2}
stufe=${XZ_STUFE:-6}
raten=${RATEN:-40/90}
programm=$(ausDemBau "$bau/bin/torviflash")
shimdatei=$(ausDemBau "$bau/testwerkzeug/libtorvi_drossel.so")
ordner=/dev/shm/torvikarte/xz-$stufe
takt=$(getconf CLK_TCK)

arbeit=$(mktemp -d /dev/shm/torvikarte-viele-XXXXXX)
dateien=()
angeschlossen=()
abhaengen() {
    local l
    for l in "${angeschlossen[@]}"; do
        if losetup "$l" >/dev/null 2>&1; then losetup -d "$l" 2>/dev/null || true; fi
    done
    angeschlossen=()
}
schluss() {
    abhaengen
    rm -rf "$arbeit"
    aufraeumen
}
trap schluss EXIT

XZ_STUFE=$stufe OHNE_GZ=1 bild "$ordner" "$mib"
mkdir -p "$arbeit/daten"
bankQuelle "$arbeit/quelle" "$ordner" "$mib"
export TORVIFLASH_QUELLE=$arbeit/quelle TORVIFLASH_ORDNER=$arbeit/daten
for k in $(seq "$karten"); do
    dateien+=("$arbeit/karte-$k.img")
    truncate -s $(((mib + 64) << 20)) "$arbeit/karte-$k.img"
done

# CPU seconds so far of the decoding threads of process PID, added to the
# highest value seen per thread in the file STAND.
entpackenZeit() {
    local pid=$1 stand=$2 t
    for t in /proc/"$pid"/task/*; do
        [ "$(cat "$t/comm" 2>/dev/null)" = entpacken ] || continue
        awk -v tid="${t##*/}" '{ sub(/^.*\) /, ""); print tid, $12 + $13 }' "$t/stat" 2>/dev/null
    done >>"$stand" || true
}

# One job on N cards, throttled unless N is prefixed by "frei:"; prints
# "seconds decodingSeconds rssKiB". Fails with the job's output.
auftrag() {
    local n=${1#frei:} drossel=1
    [ "$1" = "${1#frei:}" ] || drossel=0
    local ausgabe=$arbeit/ausgabe zeit=$arbeit/zeit stand=$arbeit/stand
    local ziele=() abbilder=() k l
    : >"$stand"
    for k in $(seq 0 $((n - 1))); do
        l=$(losetup -f --show "${dateien[$k]}")
        angeschlossen+=("$l")
        ziele+=(--ziel "${l#/dev/}")
        abbilder+=("${dateien[$k]}")
    done
    local umgebung=(TORVIFLASH_ABBILD="$(IFS=:; echo "${abbilder[*]}")")
    if [ "$drossel" = 1 ]; then
        umgebung+=(LD_PRELOAD="$shimdatei" TORVI_DROSSEL_JE_KARTE=1
            TORVI_DROSSEL_SCHREIBEN="${raten%/*}" TORVI_DROSSEL_LESEN="${raten#*/}")
    fi
    env "${umgebung[@]}" /usr/bin/time -f "%e %M" -o "$zeit" \
        "$programm" --virtuell --auftrag bank "${ziele[@]}" >"$ausgabe" 2>/dev/null &
    local zeitpid=$! pid=""
    while [ -z "$pid" ] && kill -0 "$zeitpid" 2>/dev/null; do
        pid=$(cat /proc/"$zeitpid"/task/"$zeitpid"/children 2>/dev/null | awk '{ print $1 }')
        [ -n "$pid" ] || sleep 0.01
    done
    while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do
        entpackenZeit "$pid" "$stand"
        sleep 0.1
    done
    local ok=0
    wait "$zeitpid" || ok=$?
    abhaengen
    if [ "$ok" != 0 ] || [ "$(grep -c '^ERGEBNIS' "$ausgabe")" != "$n" ]; then
        cat "$ausgabe" >&2
        return 1
    fi
    read -r sekunden rss <"$zeit"
    local cpu
    cpu=$(awk -v takt="$takt" '{ if ($2 > m[$1]) m[$1] = $2 } END { for (t in m) s += m[t]; printf "%.2f", s / takt }' "$stand")
    echo "$sekunden $cpu $rss"
}

echo "== $mib MiB Image (xz -$stufe), $karten Karten, je Karte $raten MB/s"
# Unthrottled once: fills the cache, so every measured run finds the image there.
read -r schnell _ _ < <(auftrag frei:1)
echo "   ungedrosselt, eine Karte: ${schnell}s"
printf '   %-7s %-5s %8s %14s %8s\n' Karten Lauf "Zeit s" "Entpacken s" "RSS MiB"
declare -A zeitBest cpuBest rssBest
for n in 1 "$karten"; do
    for lauf in $(seq "$runden"); do
        read -r sekunden cpu rss < <(auftrag "$n")
        printf '   %-7s %-5s %8s %14s %8s\n' "$n" "$lauf" "$sekunden" "$cpu" "$((rss / 1024))"
        zeitBest[$n]=$(kleinste "${zeitBest[$n]:-}" "$sekunden")
        cpuBest[$n]=$(kleinste "${cpuBest[$n]:-}" "$cpu")
        rssBest[$n]=$(groesste "${rssBest[$n]:-}" "$((rss / 1024))")
    done
done
grenze=$((64 + 16 * (karten - 1)))
echo "   Zeit $karten/1: $(rechne "${zeitBest[$karten]} / ${zeitBest[1]}") (Ziel <= 1.10)"
echo "   Entpacken-CPU $karten/1: $(rechne "${cpuBest[$karten]} / ${cpuBest[1]}") (Ziel <= 1.1)"
echo "   RSS höchstens: 1 Karte ${rssBest[1]} MiB (Ziel <= 64), $karten Karten ${rssBest[$karten]} MiB (Ziel <= $grenze)"
