#!/bin/sh
# Builds the kal voice again from waveforms, as a user of sontra-voicebuild
# would, and compares it with the converted voice.
#
#   bench/voices/rebuild.sh [--build-dir DIR] [--work DIR] [--no-listen] [BUILDER OPTION...]
#
# 1. lpc_recordings turns kal's residual-LPC diphones into WAV files (the
#    residual through its filters at the original timing, gain 2 as the
#    converter uses), a festvox-style index (dic/diphones.est) and, apart,
#    the source's pitch marks (pm-source/): the index names no marks.
# 2. sontra-voicebuild builds kal-rebuilt.db from them with estimated marks
#    (written to pm-estimated/), kal's phone list, stand-ins for the pairs
#    the recordings lack, its cluster names and the converted voice's profile
#    (whose f0-mean, 95 Hz, gives the period: 168 samples).
# 3. mark_agreement.py: the share of the source's measured marks with an
#    estimated mark within 0.5 ms.
# 4. The kal example pho files through sontra with both voices (warnings
#    counted), and unless --no-listen (niced, half an hour of CPU on 3
#    cores): the pitch both follow on the same pho files
#    (pitch_agreement.py) and the word error rate of both under the
#    recogniser (bench/say/table.py: Harvard lists 1-4 and plain.txt, 8
#    perturbed copies, mean and standard error).
# Needs the kal data (scripts/build-voice.sh --voice kal) and, to listen,
# flite, pocketsphinx and pocketsphinx-en-us (for measuring only).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$repo/build/dev
work=""
listen=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --no-listen) listen=0; shift ;;
    *) break ;;
  esac
done
group=$build/voices/festvox-kallpc16k/usr/share/festival/voices/english/kal_diphone/group/kallpc16k.group
kal=$build/voices/kal.db
[ -f "$group" ] && [ -f "$kal" ] || { echo "rebuild: run scripts/build-voice.sh --voice kal first" >&2; exit 2; }
[ -n "$work" ] || work=$(mktemp -d)
mkdir -p "$work"

"$build/bench/lpc_recordings" "$group" "$work/recordings"
phones="aa ae ah ao aw ax ay b ch d dh eh er ey f g hh ih iy jh k l m n ng ow oy p pau r s sh t th uh uw v w y z zh"
echo "$phones" > "$work/phones.txt"
start=$(date +%s)
"$build/tools/voicebuild/sontra-voicebuild" --quiet --name kal-rebuilt --silence pau \
  --source "kal_diphone (festvox-kallpc16k), resynthesized into WAV files, marks estimated" \
  --licence "$repo/voices/kal/COPYING" --profile "$build/voices/kal.profile" --cluster-names \
  --voiceless "p t k f th s sh hh ch" --phones "$work/phones.txt" \
  --stand-in er=ax,r,ah --stand-in ng=n,m --stand-in r=er --stand-in y=iy --stand-in w=uw \
  --stand-in hh=pau --stand-in zh=sh,z --stand-in oy=ao --stand-in uh=uw,ax \
  --write-marks "$work/recordings/pm-estimated" "$@" "$work/recordings" "$work/kal-rebuilt.db"
echo "build time: $(( $(date +%s) - start )) s"
python3 "$repo/bench/voices/mark_agreement.py" "$work/recordings/pm-source" "$work/recordings/pm-estimated"

for db in "$kal" "$work/kal-rebuilt.db"; do
  warnings=0
  for pho in "$repo"/examples/kal_*.pho; do
    n=$("$build/sontra" "$db" "$pho" "$work/out.wav" 2>&1 | grep -c . || true)
    warnings=$((warnings + n))
  done
  echo "$(basename "$db"): examples/kal_*.pho spoken, $warnings lines of warnings"
done

if [ $listen = 1 ]; then
  # The pitch both voices follow on the same pho files, then the word error
  # rate of both under the recogniser, 8 perturbed copies (mean and standard
  # error), on the first four Harvard lists and the plain sentences.
  nice -n 10 "$repo/bench/voices/pitch_agreement.py" --build "$build" "$kal" "$work/kal-rebuilt.db"
  nice -n 10 "$repo/bench/say/table.py" --build "$build" --jobs 3 --keep "$work/table" \
    --system kal.db=say --system kal-rebuilt.db=say:%"$work/kal-rebuilt.db"
fi
echo "work folder: $work"
