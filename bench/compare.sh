#!/usr/bin/env bash
# Checks that two builds of sontra write the same bytes: a change made for
# speed must not change a single sample.
#
#   bench/compare.sh OLD_PROGRAM NEW_PROGRAM [SONTRA_BENCH]
#
# The programs may be two builds of sontra or of sontra206.
# Runs both on long pho streams (several seeds) over the benchmark's
# synthetic voice, with option sets that reach every output path (smoothing
# on and off, volumes that clip, another voice frequency, each container,
# standard output), and compares exit status, standard error and output.
# The conformance runs (tests/e2e/vectors_test.cpp) are the other half.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
bench=$(realpath "${3:-$(dirname "$new")/bench/sontra_bench}")
# The earlier edition reads databases up to version 2.06a.
version=3.01d
case "$(basename "$new")" in *206*) version=2.06a ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
option_sets=("" "-s" "-v 3.5" "-v -0.7 -s" "-l 22050" "-t 0.6 -f 1.4" "-t 2.5 -f 0.5 -e")
outputs=(out.wav out.raw out.au out.aiff -)
failures=0
runs=0
for seed in 1 2 3; do
  "$bench" --make-inputs "$work/in$seed" --minutes 3 --seed "$seed" --db-version "$version"
  for options in "${option_sets[@]}"; do
    for output in "${outputs[@]}"; do
      for side in old new; do
        program=$old
        [ $side = old ] || program=$new
        dir="$work/$side"
        rm -rf "$dir"
        mkdir -p "$dir"
        # shellcheck disable=SC2086
        (cd "$dir" || exit 1
         status=0
         "$program" $options "$work/in$seed/synthetic.db" "$work/in$seed/speech.pho" \
           "$output" >stdout 2>stderr || status=$?
         echo $status >status)
      done
      runs=$((runs + 1))
      if ! diff -r "$work/old" "$work/new" >/dev/null; then
        failures=$((failures + 1))
        echo "DIFFERENT: seed $seed, options '$options', output $output"
      fi
    done
  done
done
echo "compare: $runs runs, $failures different"
[ "$failures" -eq 0 ]
