# Set-up shared by the app benchmarks, sourced by erstesbild.sh and leerlauf.sh
# after `set -euo pipefail`. Takes the build folder as the first argument and
# leaves `bau`, `arbeit` (a work folder with a local device list, an SD box
# first and a Lyra, in `arbeit/quelle`; XDG_RUNTIME_DIR is a folder in it) and
# the function below. On every exit the app (`apid`, where a script starts one)
# and the X server end and `arbeit` goes.

bau=$(cd "${1:?Build-Ordner fehlt}" && pwd)
command -v Xvfb >/dev/null || { echo "Xvfb fehlt (Paket xvfb)" >&2; exit 1; }

arbeit=$(mktemp -d "/tmp/torvi$(basename "$0" .sh).XXXXXX")
xpid=""
apid=""
aufraeumen() {
    [ -n "$apid" ] && kill "$apid" 2>/dev/null && wait "$apid" 2>/dev/null || true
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
