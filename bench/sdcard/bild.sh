#!/bin/bash
# Makes the benchmark image: GROESSE_MIB of raw data, 40 % real file content
# (programs and libraries of this machine, in pieces of 40 MiB) and 60 % zeros,
# plus its xz and gz forms and its SHA-256. Reuses files that are already there.
# xz packs with all cores (several blocks) only to save time here: the program
# and the reference `xz -dc` both decode single-threaded, block count or not.
#   bild.sh ORDNER GROESSE_MIB
# XZ_STUFE sets the xz preset (default 6); OHNE_GZ=1 skips the gz form.
set -euo pipefail
ordner=$1
mib=$2
roh=$ordner/bild-$mib.img
mkdir -p "$ordner"
if [ ! -s "$roh" ]; then
    echo "bild: $mib MiB roh" >&2
    # 40 MiB content, 60 MiB zeros, repeated; the tail is cut to size.
    {
        tar -cf - /usr/lib /usr/share /usr/bin 2>/dev/null | while :; do
            head -c $((40 << 20)) || break
            head -c $((60 << 20)) /dev/zero
        done
    } | head -c $((mib << 20)) >"$roh.teil" || true
    mv "$roh.teil" "$roh"
fi
[ -s "$roh.sha256" ] || sha256sum "$roh" | cut -d' ' -f1 >"$roh.sha256"
if [ ! -s "$roh.xz" ]; then
    echo "bild: xz (dauert)" >&2
    xz -"${XZ_STUFE:-6}" -T0 -k -c "$roh" >"$roh.xz.teil" && mv "$roh.xz.teil" "$roh.xz"
fi
if [ "${OHNE_GZ:-}" != 1 ] && [ ! -s "$roh.gz" ]; then
    echo "bild: gz" >&2
    gzip -6 -c "$roh" >"$roh.gz.teil" && mv "$roh.gz.teil" "$roh.gz"
fi
