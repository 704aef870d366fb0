#!/bin/bash
# Card benchmark, run by hand as root (never by CTest):
#   bench/sdcard/messen.sh BUILD_ORDNER [GROESSE_MIB ...]     (default: 2048 512)
# For each size it makes (or reuses) the benchmark image in /dev/shm/torvibench,
# attaches a tmpfs-backed loop card and prints, for xz and gz, our phases
# against the reference tools measured in the same run:
#   write phase  / plain decoding (xz -dc resp. gunzip -c to /dev/null)
#   read-back    / dd iflag=direct | openssl dgst -sha256
#   whole job    / naive pipeline (decode | dd oflag=direct) + that read-back,
#                  and the bound for it: plain decoding plus our read-back
# and the peak resident memory of our process. Every time is the best of
# RUNDEN runs (default 3): this machine's run-to-run noise is several percent.
# XZ_BLOECKE=1 measures the xz image packed in one block (xz -T1) instead of
# several.
set -euo pipefail
. "$(dirname "$0")/gemeinsam.sh"
shift
groessen=("$@")
[ $# -gt 0 ] || groessen=(2048 512)
treiber=$(find "$bau" -name bank_karte -type f -perm -u+x | head -1)
[ -x "$treiber" ] || { echo "bank_karte fehlt in $bau" >&2; exit 1; }
# The driver runs from the build tree: its gunzip is the build's stand-in.
export TORVIFLASH_SYSTEM=$bau/libexec/torviflash
runden=${RUNDEN:-3}
ordner=/dev/shm/torvibench
TIMEFORMAT=%R

einmal() { { time "$@" >/dev/null 2>&1; } 2>&1; }
dauer() {
    local beste="" t
    for _ in $(seq "$runden"); do
        t=$(einmal "$@")
        beste=$(kleinste "$beste" "$t")
    done
    echo "$beste"
}
quote() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
summe() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

for mib in "${groessen[@]}"; do
    bild "$ordner" "$mib"
    roh=$ordner/bild-$mib.img
    sha=$(cat "$roh.sha256")
    bytes=$((mib << 20))
    neueKarte "$ordner" $((mib + 8))
    loop=$(losetup -f --show "$karte")
    bloecke=$(((mib + 3) / 4))
    echo "== $mib MiB Image, Karte $loop"

    lesen=$(dauer bash -c "dd if=$loop bs=4M count=$bloecke iflag=direct status=none | openssl dgst -sha256")
    for art in xz gz; do
        datei=$roh.$art
        if [ "$art" = xz ]; then
            datei=$(xzForm "$roh")
            entpacken=$(dauer xz -dc "$datei")
            naiv=$(dauer bash -c "xz -dc '$datei' | dd of=$loop bs=4M oflag=direct iflag=fullblock status=none")
        else
            entpacken=$(dauer gunzip -c "$datei")
            naiv=$(dauer bash -c "gunzip -c '$datei' | dd of=$loop bs=4M oflag=direct iflag=fullblock status=none")
        fi
        naivGanz=$(summe "$naiv" "$lesen")
        declare -A wir=()
        for _ in $(seq "$runden"); do
            dd if=/dev/zero of="$loop" bs=1M count=1 oflag=direct status=none
            while IFS='=' read -r k v; do
                # The smallest time and the largest memory of the runs; a
                # result other than OK stays.
                case $k in
                ergebnis) if [ "${wir[$k]:-OK}" = OK ]; then wir[$k]=$v; fi ;;
                *_mib) wir[$k]=$(groesste "${wir[$k]:-}" "$v") ;;
                *) wir[$k]=$(kleinste "${wir[$k]:-}" "$v") ;;
                esac
            done < <("$treiber" "$datei" "${loop#/dev/}" "$sha" "$bytes")
        done
        echo "-- $art: ${wir[ergebnis]}"
        printf '   Schreibphase %8ss  / %-11s %8ss = %s  (Ziel <= 1.05)\n' "${wir[schreiben_s]}" \
            "$([ $art = xz ] && echo 'xz -dc' || echo 'gunzip -c')" "$entpacken" "$(quote "${wir[schreiben_s]}" "$entpacken")"
        printf '   Rücklesen    %8ss  / dd|openssl %8ss = %s  (Ziel <= 1.0)\n' "${wir[pruefen_s]}" \
            "$lesen" "$(quote "${wir[pruefen_s]}" "$lesen")"
        printf '   Auftrag      %8ss  / naiv       %8ss = %s  (Ziel <= 0.85; Schreiben naiv %ss)\n' \
            "${wir[gesamt_s]}" "$naivGanz" "$(quote "${wir[gesamt_s]}" "$naivGanz")" "$naiv"
        # What no job can beat: decoding alone plus our read-back.
        printf '   Grenze       (%s + Rücklesen) / naiv = %s\n' "$entpacken" \
            "$(quote "$(summe "$entpacken" "${wir[pruefen_s]}")" "$naivGanz")"
        printf '   Speicher     %8s MiB Spitze (gunzip: %s MiB; Ziel <= 48)\n' "${wir[rss_mib]}" "${wir[kind_rss_mib]}"
    done
    losetup -d "$loop"
    loop=""
    rm -f "$karte"
    karte=""
done
