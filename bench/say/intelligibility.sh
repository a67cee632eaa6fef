#!/bin/sh
# Intelligibility of sontra-say against Flite's kal16 voice, measured with an
# automatic recogniser (PocketSphinx, US English model) on the same sentences.
#
#   bench/say/intelligibility.sh [SENTENCES] [--voice DB]
#
# SENTENCES: one sentence a line (default bench/say/harvard.txt, the first six
# Harvard lists). Needs Debian's flite, pocketsphinx and pocketsphinx-en-us
# (installed here for measuring only: the product never uses them) and the
# kal voice (scripts/build-voice.sh). Prints the word error rate of each.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
sentences=$repo/bench/say/harvard.txt
voice=$repo/build/dev/voices/kal.db
while [ $# -gt 0 ]; do
  case "$1" in
    --voice) voice=$2; shift 2 ;;
    *) sentences=$1; shift ;;
  esac
done
say=$repo/build/dev/sontra-say
for tool in flite pocketsphinx_continuous; do
  command -v $tool >/dev/null || { echo "intelligibility: $tool is missing (apt-get install flite pocketsphinx pocketsphinx-en-us)" >&2; exit 2; }
done
[ -x "$say" ] || { echo "intelligibility: build sontra-say first (cmake --build --preset dev)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '{ printf "s%03d\t%s\n", NR, $0 }' "$sentences" > "$work/manifest"
"$say" --voice "$voice" --batch "$work/manifest" --outdir "$work/sontra" 2>/dev/null
mkdir -p "$work/flite"
n=0
while IFS= read -r line; do
  n=$((n + 1))
  flite -voice kal16 -t "$line" -o "$work/flite/$(printf 's%03d' $n).wav"
done < "$sentences"

recognise() {  # folder -> one line of text per sentence, in order
  ls "$1"/*.wav | sort | xargs -P 4 -I{} sh -c \
    'pocketsphinx_continuous -infile {} -logfn /dev/null 2>/dev/null | tr "\n" " " > {}.txt'
  for f in $(ls "$1"/*.wav | sort); do cat "$f.txt"; echo; done
}
recognise "$work/sontra" > "$work/sontra.txt"
recognise "$work/flite" > "$work/flite.txt"
printf 'sontra-say (kal.db): '; python3 "$repo/bench/say/wer.py" "$sentences" "$work/sontra.txt"
printf 'flite -voice kal16:  '; python3 "$repo/bench/say/wer.py" "$sentences" "$work/flite.txt"
if [ -n "${KEEP:-}" ]; then cp "$work/sontra.txt" "$work/flite.txt" "$KEEP"/; fi
