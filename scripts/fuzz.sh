#!/usr/bin/env bash
# Runs the libFuzzer targets for a while, all at once, one process each.
#
#   scripts/fuzz.sh [--time SECONDS] [--build-dir DIR] [TARGET ...]
#
# Targets: pho_source database run_sontra run_sontra206 ssml speechd_protocol voice_profile
# cluster_pho voice_index recording text (default: all). Each runs for SECONDS (default 3600) from the committed seeds in
# tests/fuzz/corpus/TARGET plus its own growing corpus in DIR/corpus/TARGET
# (kept between runs, never written into the source tree). A finding is saved
# as DIR/artifacts/TARGET/crash-* (or timeout-*, oom-*, leak-*); to keep one,
# fix it and copy the input to tests/fuzz/regressions/TARGET/ with a case in
# tests/fuzz/regressions_test.cpp. The exit status is 1 when any target found
# something. Needs clang and libclang-rt-14-dev (scripts/ci-fuzz.sh installs
# them).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=3600
build="$repo/build/fuzz"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(pho_source database run_sontra run_sontra206 ssml speechd_protocol voice_profile cluster_pho text_session
                                    voice_index recording text)

mkdir -p "$build"
if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONTRA_FUZZ=ON \
         -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"; } >"$build/build.log" 2>&1; then
  tail -30 "$build/build.log"
  echo "fuzz.sh: the fuzz targets do not build" >&2
  exit 1
fi

pids=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  extra=()
  case "$target" in
    database|recording) ;;
    voice_index) extra+=(-dict="$repo/tests/fuzz/voice_index.dict") ;;
    ssml|speechd_protocol) extra+=(-dict="$repo/tests/fuzz/ssml.dict") ;;
    text) extra+=(-dict="$repo/tests/fuzz/text.dict") ;;
    *) extra+=(-dict="$repo/tests/fuzz/pho.dict") ;;
  esac
  # A whole run prints the option scanner's complaints on standard error;
  # close it for the target (libFuzzer keeps its own reports).
  case "$target" in run_*) extra+=(-close_fd_mask=2) ;; esac
  # -timeout: one input running for 10 s is a hang; -rss_limit_mb: a 2 GiB
  # process is a memory fault (the targets cap their inputs at 64 KiB).
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "${extra[@]}" \
    -artifact_prefix="$artifacts/" "$work" "$repo/tests/fuzz/corpus/$target" \
    >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

# Stopping the script stops the fuzzers too.
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  wait "${pids[$i]}" || true
  log="$build/fuzz-$target.log"
  runs=$(grep -E "^stat::number_of_executed_units" "$log" | grep -oE "[0-9]+$" || echo "?")
  # A finding leaves an input in the artifacts folder and a report in the log.
  if [ -z "$(ls -A "$build/artifacts/$target")" ] && ! grep -qE "^==[0-9]+==ERROR|runtime error:" "$log"; then
    echo "fuzz $target: clean, $runs inputs run"
  else
    status=1
    echo "fuzz $target: FOUND SOMETHING, see $log and $build/artifacts/$target/"
    grep -E "^(==[0-9]+==ERROR|SUMMARY)|runtime error:" "$log" | head -5 || true
  fi
done
exit $status
