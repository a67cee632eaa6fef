#!/bin/sh
# Installs the build into a fresh prefix, builds the two example consumers
# against it (the C++ one through find_package(Sontra), the C one through
# pkg-config) and checks that each writes, for the same voice and pho file,
# the bytes the installed sontra program writes.
#   embed_test.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER
set -eu
build=$1 source=$2 cmake=$3 cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"
for file in bin/sontra bin/sontra206 include/sontra/sontra.hpp include/sontra/sontra.h \
    include/sontra/profile.hpp \
    lib/libsontra.a lib/pkgconfig/sontra.pc lib/cmake/Sontra/SontraConfig.cmake \
    share/man/man1/sontra.1 share/man/man1/sontra206.1 share/man/man1/sontra-say.1 \
    share/doc/sontra/LICENSE; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
for program in sontra-say; do
  if [ -x "$build/$program" ] && [ ! -x "$prefix/bin/$program" ]; then
    echo "not installed: bin/$program"; exit 1
  fi
done
soname=$(objdump -p "$prefix"/lib/libsontra.so | awk '$1 == "SONAME" {print $2}')
[ -e "$prefix/lib/$soname" ] || { echo "no $soname for the SONAME"; exit 1; }

"$cmake" -S "$source/examples/embed/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > "$work/cpp.log"
"$cmake" --build "$work/cpp" >> "$work/cpp.log"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs sontra)
# shellcheck disable=SC2086
"$cc" "$source/examples/embed/c/speak.c" $flags -o "$work/speak_c"

voice=$build/demo.db
printf '_ 80\na 200 50 120\nl 70\no 150 0 130 100 100\n#\n_ 50\ne 120 50 118\nm 60\n_ 90\n' > "$work/flush.pho"
for pho in "$source/examples/demo.pho" "$work/flush.pho"; do
  "$prefix/bin/sontra" "$voice" "$pho" "$work/program.wav"
  "$work/cpp/speak" "$voice" "$pho" "$work/cpp.wav" > "$work/timings.txt"
  LD_LIBRARY_PATH="$prefix/lib" "$work/speak_c" "$voice" "$pho" "$work/c.wav"
  cmp "$work/program.wav" "$work/cpp.wav"
  cmp "$work/program.wav" "$work/c.wav"
  [ -s "$work/timings.txt" ]
done
# A fatal report crosses the library's boundary as sontra::Error and as a code.
for speak in "$work/cpp/speak" "$work/speak_c"; do
  if LD_LIBRARY_PATH="$prefix/lib" "$speak" "$work/none.db" "$work/flush.pho" "$work/x.wav" 2> "$work/err.txt"; then
    echo "$speak: no error for a missing voice"; exit 1
  fi
  grep -q "cannot find file $work/none.db" "$work/err.txt"
done
echo "both consumers write the program's bytes"
