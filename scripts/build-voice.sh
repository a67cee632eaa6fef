#!/bin/sh
# Builds the diphone voices and speaks their examples.
#
#   scripts/build-voice.sh [--build-dir DIR] [--voice NAME]... [--fetch-only]
#                          [--no-build] [--no-speak] [PHO_FILE [WAV_FILE]]
#
# NAME is kal (American English, male; the default), ked (American English,
# male), lp (Italian, female), pc (Italian, male) or all; --voice may be given
# more than once. DIR is the build tree, build/dev (the dev preset's) by
# default.
# 1. Gets each voice's data from its distribution package when it is not there
#    yet: `apt-get download` and `dpkg -x` into DIR/voices/PACKAGE, refreshing
#    the package lists first when the download fails (as root, or through
#    sudo). The packages are never installed (their dependencies would bring
#    programs we do not need): only their data files are unpacked. An
#    installed copy is used when there is one. With --fetch-only the script
#    stops here (CI uses it before the tests).
# 2. Builds the programs (unless --no-build) and converts each voice once into
#    DIR/voices/NAME.db with its licence and list of changes beside it
#    (DIR/voices/NAME.COPYING) and its profile (DIR/voices/NAME.profile,
#    how text is spoken with it); later runs reuse a database unless the
#    converter, the licence template or the source changed.
# 3. Unless --no-speak: speaks PHO_FILE into WAV_FILE (default DIR/PHO_NAME.wav)
#    with the first voice named, or, without PHO_FILE, every example
#    examples/NAME_*.pho of every voice built into DIR/examples/NAME_*.wav.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/dev"
do_build=1
fetch_only=0
speak=1
pho=""
wav=""
names=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --voice) names="$names $2"; shift 2 ;;
    --fetch-only) fetch_only=1; shift ;;
    --no-build) do_build=0; shift ;;
    --no-speak) speak=0; shift ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    -*) echo "build-voice: unknown option $1" >&2; exit 2 ;;
    *) if [ -z "$pho" ]; then pho=$1; elif [ -z "$wav" ]; then wav=$1; else
         echo "build-voice: too many arguments" >&2; exit 2; fi; shift ;;
  esac
done

# Each voice's package; the converter knows the rest (sontra-lpcvoice --list).
package_of() {
  case "$1" in
    kal) echo festvox-kallpc16k ;;
    ked) echo festvox-kdlpc16k ;;
    lp) echo festvox-italp16k ;;
    pc) echo festvox-itapc16k ;;
    *) return 1 ;;
  esac
}
[ -n "$names" ] || names=kal
case " $names " in *" all "*) names="kal ked lp pc" ;; esac
for name in $names; do
  package_of "$name" >/dev/null || { echo "build-voice: no voice called $name" >&2; exit 2; }
done

voices="$build/voices"
mkdir -p "$voices"

say() { echo "build-voice: $*" >&2; }
as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else say "need root for: $*"; return 1; fi
}

# The grouped file of an unpacked (or installed) package, if there is one.
group_in() {  # ROOT
  find "$1/usr/share/festival/voices" -name '*.group' 2>/dev/null | head -n 1
}

fetch_package() {  # PACKAGE
  unpacked="$voices/$1"
  installed=$(dpkg-query -L "$1" 2>/dev/null | grep '\.group$' | head -n 1) || true
  if [ -n "$installed" ] && [ -f "$installed" ]; then   # the package is installed
    mkdir -p "$unpacked/$(dirname "$installed")"
    cp "$installed" "$unpacked/$installed"
    return 0
  fi
  tmp=$(mktemp -d)
  # apt-get download writes into the current folder; it needs the package lists.
  if (cd "$tmp" && apt-get download "$1" >/dev/null 2>&1) ||
     { as_root apt-get update >/dev/null 2>&1 &&
       (cd "$tmp" && apt-get download "$1" >/dev/null 2>&1); }; then
    dpkg -x "$tmp"/"$1"_*.deb "$unpacked"
    rm -rf "$tmp"
    return 0
  fi
  rm -rf "$tmp"
  say "could not download $1 with apt-get; check the package sources"
  return 1
}

status=0
for name in $names; do
  package=$(package_of "$name")
  if [ -z "$(group_in "$voices/$package")" ]; then
    say "fetching the $name voice ($package)"
    fetch_package "$package" || { status=1; continue; }
    [ -n "$(group_in "$voices/$package")" ] || { say "$package has no grouped voice file"; status=1; }
  fi
done
[ "$fetch_only" = 0 ] || exit $status

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ "$build" = "$repo/build/dev" ]; then (cd "$repo" && cmake --preset dev >&2)
    else cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >&2; fi
  fi
  cmake --build "$build" --target sontra-lpcvoice sontra -j 4 >&2
fi
converter="$build/tools/lpcvoice/sontra-lpcvoice"
[ -x "$converter" ] || { say "no converter at $converter"; exit 1; }

built=""
for name in $names; do
  group=$(group_in "$voices/$(package_of "$name")")
  [ -n "$group" ] || { say "skipping $name: its data is missing"; status=1; continue; }
  db="$voices/$name.db"
  template="$repo/voices/$name/COPYING"
  if [ ! -f "$db" ] || [ ! -f "$voices/$name.COPYING" ] || [ ! -f "$voices/$name.profile" ] ||
     [ "$converter" -nt "$db" ] ||
     [ "$template" -nt "$db" ] || [ "$group" -nt "$db" ]; then
    say "converting the $name voice into $db"
    "$converter" --voice "$name" --licence "$template" "$group" "$voices/$name.tmp.db" \
      2>"$voices/$name.log" || { cat "$voices/$name.log" >&2; status=1; continue; }
    mv "$voices/$name.tmp.db" "$db"
    mv "$voices/$name.tmp.COPYING" "$voices/$name.COPYING"
    mv "$voices/$name.tmp.profile" "$voices/$name.profile"
  else
    say "using the $name voice built before: $db"
  fi
  built="$built $name"
done

if [ "$speak" = 1 ] && [ -n "$built" ]; then
  if [ -n "$pho" ]; then
    set -- $built
    [ -n "$wav" ] || wav="$build/$(basename "$pho" .pho).wav"
    "$build/sontra" "$voices/$1.db" "$pho" "$wav"
    say "spoke $pho into $wav with the $1 voice (licence: $voices/$1.COPYING)"
  else
    mkdir -p "$build/examples"
    for name in $built; do
      for example in "$repo"/examples/"$name"_*.pho; do
        [ -f "$example" ] || continue
        out="$build/examples/$(basename "$example" .pho).wav"
        "$build/sontra" "$voices/$name.db" "$example" "$out" || { status=1; continue; }
        say "spoke $(basename "$example") into $out"
      done
    done
  fi
fi
exit $status
