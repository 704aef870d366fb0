# Set-up shared by the card benchmarks, sourced by messen.sh, kartenzeit.sh and
# vielekarten.sh after `set -euo pipefail`. Takes the build folder as the first argument and
# leaves `bau` and the functions below; on every exit the card under test
# (`karte`, an image file, and `loop`, its loop device) is taken away.

bau=$(cd "${1:?Build-Ordner fehlt}" && pwd)
karte=""
loop=""

aufraeumen() {
    if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
    if [ -n "$karte" ]; then rm -f "$karte"; fi
}
trap aufraeumen EXIT

# A file of the build, or stop with what is missing.
ausDemBau() {
    local pfad=$1
    [ -e "$pfad" ] || { echo "$(basename "$pfad") fehlt in $bau" >&2; exit 1; }
    echo "$pfad"
}

# A card of MIB MiB as the image file `karte` (sparse, on tmpfs) in ORDNER.
neueKarte() {
    local ordner=$1 mib=$2
    karte=$ordner/karte-$$.img
    rm -f "$karte"
    truncate -s $((mib << 20)) "$karte"
}

# The xz form of the raw image ROH that XZ_BLOECKE asks for: packed in
# several blocks (default, xz -T0 as current xz packs), or with XZ_BLOECKE=1
# in one block (xz -T1, as older xz and many image build scripts pack), which
# no decoder can split among its threads.
xzForm() {
    if [ "${XZ_BLOECKE:-}" = 1 ]; then echo "$1.einblock.xz"; else echo "$1.xz"; fi
}

# The benchmark image: MIB of raw data, 40 % real file content (programs and
# libraries of this machine, in pieces of 40 MiB) and 60 % zeros, with its
# xz form (`xzForm`) and its SHA-256 in ORDNER/bild-MIB.img*, and the gz form
# unless OHNE_GZ=1. XZ_STUFE sets the xz preset (default 6). Files that are
# already there are reused; both xz forms share the raw image.
bild() {
    local ordner=$1 mib=$2
    local roh=$ordner/bild-$mib.img
    mkdir -p "$ordner"
    if [ ! -s "$roh" ]; then
        echo "bild: $mib MiB roh" >&2
        {
            tar -cf - /usr/lib /usr/share /usr/bin 2>/dev/null | while :; do
                head -c $((40 << 20)) || break
                head -c $((60 << 20)) /dev/zero
            done
        } | head -c $((mib << 20)) >"$roh.teil" || true
        mv "$roh.teil" "$roh"
    fi
    [ -s "$roh.sha256" ] || sha256sum "$roh" | cut -d' ' -f1 >"$roh.sha256"
    local xz faeden=-T0
    xz=$(xzForm "$roh")
    if [ "${XZ_BLOECKE:-}" = 1 ]; then faeden=-T1; fi
    if [ ! -s "$xz" ]; then
        echo "bild: $(basename "$xz") (dauert)" >&2
        xz -"${XZ_STUFE:-6}" "$faeden" -k -c "$roh" >"$xz.teil" && mv "$xz.teil" "$xz"
    fi
    if [ "${OHNE_GZ:-}" != 1 ] && [ ! -s "$roh.gz" ]; then
        echo "bild: gz" >&2
        gzip -6 -c "$roh" >"$roh.gz.teil" && mv "$roh.gz.teil" "$roh.gz"
    fi
}

# A local source in QUELLE whose device list holds one SD box, "bank", with the
# benchmark image of MIB MiB from ORDNER (made there by `bild`) in its xz form.
bankQuelle() {
    local quelle=$1 ordner=$2 mib=$3
    local roh=$ordner/bild-$mib.img
    local xz
    xz=$(xzForm "$roh")
    mkdir -p "$quelle"
    ln -f "$xz" "$quelle/bild.img.xz" 2>/dev/null || cp "$xz" "$quelle/bild.img.xz"
    cat >"$quelle/manifest.json" <<JSON
{
  "format": 1,
  "stand": "$(date +%F)",
  "geraete": [
    {
      "id": "bank", "name": "Bank-Box", "kurz": "Bank", "art": "sd", "min_gb": 0,
      "image": {
        "titel": "Bank-Image $mib MiB",
        "groesse_roh": $((mib << 20)),
        "sha256_roh": "$(cat "$roh.sha256")",
        "xz": { "datei": "bild.img.xz", "sha256": "$(sha256sum "$xz" | cut -d' ' -f1)",
                "groesse": $(stat -c %s "$xz") }
      }
    }
  ]
}
JSON
}

# Arithmetic on seconds, two decimals.
rechne() { awk "BEGIN { printf \"%.2f\", $1 }"; }
kleinste() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
groesste() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
