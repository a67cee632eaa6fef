#!/usr/bin/env bash
# Builds the programs in Release and runs the benchmark.
#
#   bench/run.sh [--build-dir DIR] [--voice DB] [sontra_bench options ...]
#
# The real voice is measured too when DB is given or DIR/voices/kal.db exists
# (scripts/build-voice.sh makes it). Needs valgrind for the instruction
# counts (pass --no-callgrind to leave them out). Beside the real voice the
# other synthesizers found on PATH are timed in the same rounds (flite,
# espeak-ng, festival's text2wave: install them to measure, pass --no-peers
# to leave them out); --baseline PROGRAM times another build of sontra too.
# Figures go to standard output; the inputs and outputs stay in
# DIR/bench-work.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"
voice=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --voice) voice=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) extra+=("$1"); shift ;;
  esac
done
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target sontra sontra_bench >/dev/null
[ -n "$voice" ] || { [ -f "$build/voices/kal.db" ] && voice="$build/voices/kal.db"; } || true
args=(--program "$build/sontra" --work "$build/bench-work")
[ -z "$voice" ] || args+=(--voice "$voice")
command -v valgrind >/dev/null 2>&1 || args+=(--no-callgrind)
echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec "$build/bench/sontra_bench" "${args[@]}" "${extra[@]}"
