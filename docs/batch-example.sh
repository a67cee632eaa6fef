#!/bin/sh
# The single-machine example of docs/batch.md, checked: a manifest cut into
# four pieces spoken by GNU parallel gives the same files as one batch run.
#
#   docs/batch-example.sh [SONTRA_SAY] [--voice DB]
#
# Needs GNU parallel (Debian package parallel) and a voice (the demo's by default).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
say=${1:-$repo/build/dev/sontra-say}
[ $# -gt 0 ] && shift
command -v parallel >/dev/null || { echo "batch-example: GNU parallel is missing (apt-get install parallel)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
awk '{ printf "line%02d\t%s\n", NR, $0 }' "$repo/bench/say/harvard.txt" > manifest.tsv
split -n l/4 -d manifest.tsv piece.
ls piece.* | parallel -j 4 "$say" "$@" --jobs 2 --batch {} --outdir out 2>/dev/null
"$say" "$@" --batch manifest.tsv --outdir whole 2>/dev/null
if diff -r out whole >/dev/null; then
  echo "batch-example: $(ls out | wc -l) files, the same from four pieces as from one run"
else
  echo "batch-example: the pieces' files differ from one run's" >&2
  exit 1
fi
