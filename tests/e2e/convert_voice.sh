#!/bin/sh
# Converts one real voice for the tests that use it, once per test run.
#
#   convert_voice.sh CONVERTER SOURCE_DIR BINARY_DIR OUT_DIR VOICE
#
# Looks for the voice's grouped file where scripts/build-voice.sh unpacks it
# (BINARY_DIR/voices, then SOURCE_DIR/build/dev/voices) or where its package
# installs it, converts it into OUT_DIR/VOICE.db (with VOICE.COPYING beside
# it, and its profile) and writes the grouped file's path into OUT_DIR/VOICE.source. Without
# the data it only removes what an earlier run left, so the tests skip.
set -eu
converter=$1 source_dir=$2 binary_dir=$3 out=$4 voice=$5
mkdir -p "$out"
rm -f "$out/$voice.db" "$out/$voice.COPYING" "$out/$voice.profile" "$out/$voice.source" "$out/$voice.log"
line=$("$converter" --list | grep "^$voice ") || { echo "no voice $voice" >&2; exit 1; }
package=$(echo "$line" | cut -d' ' -f2)
path=$(echo "$line" | cut -d' ' -f3)
for candidate in "$binary_dir/voices/$package/$path" \
                 "$source_dir/build/dev/voices/$package/$path" "/$path"; do
  if [ -f "$candidate" ]; then
    "$converter" --voice "$voice" --licence "$source_dir/voices/$voice/COPYING" \
      "$candidate" "$out/$voice.db" 2>"$out/$voice.log" || { cat "$out/$voice.log" >&2; exit 1; }
    echo "$candidate" > "$out/$voice.source"
    echo "converted $candidate"
    exit 0
  fi
done
echo "no data for the $voice voice ($package): its tests will skip"
