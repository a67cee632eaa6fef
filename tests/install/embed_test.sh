#!/bin/sh
# Installs the build into a fresh prefix, builds the example consumers
# against it (the C++ one through find_package(Sontra), the C ones through
# pkg-config) and checks that each writes, for the same voice and pho file,
# the bytes the installed sontra program writes, and that the C text to speech
# example writes what the installed sontra-say writes for the same input and
# ends cleanly at Ctrl-C. The shared library exports the interface only.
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

# Nothing of the internals is exported.
if nm -DC --defined-only "$prefix"/lib/libsontra.so | grep -E 'Impl::|sontra::(Engine|Database|PhoReader|EnglishFrontEnd|api::)'; then
  echo "the shared library exports internals"; exit 1
fi

# Text to speech in C: standard input line by line, as sontra-say speaks it.
if [ -x "$prefix/bin/sontra-say" ]; then
  # shellcheck disable=SC2086
  "$cc" "$source/examples/embed/say/say.c" $flags -o "$work/say_c"
  # A voice of the English front end's phones: every pair, two periods each.
  awk 'BEGIN {
    n = split("pau aa ae ah ao aw ax ay b ch d dh eh er ey f g hh ih iy jh k l m n ng ow oy p r s sh t th uh uw v w y z zh", p, " ")
    print "freq 8000"; print "period_length 80"
    k = 0
    for (i = 1; i <= n; i++) for (j = 1; j <= n; j++) {
      if (i == 1 && j == 1) continue
      row(p[i], p[j], ++k)
    }
    row(p[1], p[1], 0)
  }
  function row(l, r, number,   s, t, line) {
    print "main " l " " r " 80 2 2"; print "types 2 2"
    line = "samples"
    for (s = 0; s < 160; s++) {
      t = (l == r && number == 0) ? 0 : int((3000 + 10 * (number % 50)) * sin(6.283185307 * s * (1 + number % 7) / 80))
      line = line " " t
    }
    print line
  }' > "$work/english.txt"
  "$build/tools/dbwriter/sontra-dbwriter" "$work/english.txt" "$work/english.db"
  printf 'Hello there.\nIt costs $12.50, about 3/4 of it\nand goes on here! A \342\204\242 sign.\n\nThe end' > "$work/text.txt"
  "$prefix/bin/sontra-say" --voice "$work/english.db" -o "$work/program.wav" < "$work/text.txt"
  LD_LIBRARY_PATH="$prefix/lib" "$work/say_c" "$work/english.db" "$work/say.wav" < "$work/text.txt" 2> "$work/say.err"
  cmp "$work/program.wav" "$work/say.wav"
  grep -q "Skipped characters it cannot say" "$work/say.err"

  # Ctrl-C while it waits for the next line: a clean end, a whole WAV file.
  mkfifo "$work/input"
  LD_LIBRARY_PATH="$prefix/lib" "$work/say_c" "$work/english.db" "$work/stopped.wav" < "$work/input" &
  pid=$!
  exec 3> "$work/input"
  echo "The first line is spoken as soon as it ends." >&3
  waited=0
  written() { if [ -e "$work/stopped.wav" ]; then wc -c < "$work/stopped.wav"; else echo 0; fi; }
  while [ "$(written)" -le 44 ] && [ $waited -lt 6000 ]; do
    sleep 0.1; waited=$((waited + 1))  # a hang guard only
  done
  kill -INT $pid
  status=0
  wait $pid || status=$?
  exec 3>&-
  [ $status -eq 0 ] || { echo "say: status $status at Ctrl-C"; exit 1; }
  size=$(wc -c < "$work/stopped.wav")
  declared=$(od -An -tu4 -j40 -N4 "$work/stopped.wav" | tr -d ' ')
  [ "$declared" -eq $((size - 44)) ] && [ "$size" -gt 44 ] || { echo "say: header $declared for $size bytes"; exit 1; }
fi
echo "the consumers write the programs' bytes"
