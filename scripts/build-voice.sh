#!/bin/sh
# Builds the English "kal" voice and speaks an example with it.
#
#   scripts/build-voice.sh [--build-dir DIR] [--fetch-only] [--no-build] [--no-speak]
#                          [PHO_FILE [WAV_FILE]]
#
# DIR is the build tree, build/dev (the dev preset's) by default.
# 1. Gets the free kal diphone voice from the distribution's package
#    festvox-kallpc16k when it is not there yet: `apt-get download` and
#    `dpkg -x` into DIR/voices, refreshing the package lists first when the
#    download fails (as root, or through sudo). The package is never
#    installed (its dependencies would bring programs we do not need): only
#    its data file is unpacked. An installed copy is used when there is one.
#    With --fetch-only the script stops here (CI uses it before the tests).
# 2. Builds the programs (unless --no-build) and converts the voice once into
#    DIR/voices/kal.db with its COPYING beside it; later runs reuse it unless
#    the converter or the licence template changed.
# 3. Speaks PHO_FILE (default examples/kal_sentences.pho) into WAV_FILE
#    (default DIR/kal_sentences.wav), unless --no-speak.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/dev"
do_build=1
fetch_only=0
speak=1
pho=""
wav=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --fetch-only) fetch_only=1; shift ;;
    --no-build) do_build=0; shift ;;
    --no-speak) speak=0; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    -*) echo "build-voice: unknown option $1" >&2; exit 2 ;;
    *) if [ -z "$pho" ]; then pho=$1; elif [ -z "$wav" ]; then wav=$1; else
         echo "build-voice: too many arguments" >&2; exit 2; fi; shift ;;
  esac
done
[ -n "$pho" ] || pho="$repo/examples/kal_sentences.pho"
[ -n "$wav" ] || wav="$build/$(basename "$pho" .pho).wav"

package=festvox-kallpc16k
voices="$build/voices"
unpacked="$voices/$package"
group_path=usr/share/festival/voices/english/kal_diphone/group/kallpc16k.group
group="$unpacked/$group_path"
mkdir -p "$voices"

say() { echo "build-voice: $*" >&2; }
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else say "need root for: $*"; return 1; fi
}

fetch_voice() {
  if [ -f "/$group_path" ]; then           # the package is installed already
    mkdir -p "$(dirname "$group")"
    cp "/$group_path" "$group"
    return 0
  fi
  tmp=$(mktemp -d)
  # apt-get download writes into the current folder; it needs the package lists.
  if (cd "$tmp" && apt-get download "$package" >/dev/null 2>&1) ||
     { as_root apt-get update >/dev/null 2>&1 &&
       (cd "$tmp" && apt-get download "$package" >/dev/null 2>&1); }; then
    dpkg -x "$tmp"/"$package"_*.deb "$unpacked"
    rm -rf "$tmp"
    return 0
  fi
  rm -rf "$tmp"
  say "could not download $package with apt-get; check the package sources"
  return 1
}

if [ ! -f "$group" ]; then
  say "fetching the kal voice ($package)"
  fetch_voice
  [ -f "$group" ] || { say "the package has no $group_path"; exit 1; }
fi
[ "$fetch_only" = 0 ] || exit 0

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ "$build" = "$repo/build/dev" ]; then (cd "$repo" && cmake --preset dev >&2)
    else cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2; fi
  fi
  cmake --build "$build" --target sontra-kalvoice sontra -j 4 >&2
fi
converter="$build/tools/kalvoice/sontra-kalvoice"
[ -x "$converter" ] || { say "no converter at $converter"; exit 1; }

db="$voices/kal.db"
template="$repo/voices/kal/COPYING"
if [ ! -f "$db" ] || [ ! -f "$voices/COPYING" ] || [ "$converter" -nt "$db" ] ||
   [ "$template" -nt "$db" ] || [ "$group" -nt "$db" ]; then
  say "converting the voice into $db"
  "$converter" --licence "$template" "$group" "$db.tmp"
  mv "$db.tmp" "$db"
else
  say "using the voice built before: $db"
fi

if [ "$speak" = 1 ]; then
  "$build/sontra" "$db" "$pho" "$wav"
  say "spoke $pho into $wav (licence of the voice: $voices/COPYING)"
fi
