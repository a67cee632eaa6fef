#!/usr/bin/env bash
# Short fuzzing for CI: every libFuzzer target for a bounded time.
#
#   scripts/ci-fuzz.sh [SECONDS]      (default 25, or $FUZZ_SECONDS)
#
# Installs clang and its fuzzer runtime from Debian when they are missing;
# when that is impossible (no root, no package lists) it says so and exits 0,
# since the corpus and regressions still run as ordinary tests in every build.
# Exit status 1 when a target finds something (see scripts/fuzz.sh).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-25}}

have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}

if ! have_fuzzer; then
  echo "ci-fuzz: installing clang and libclang-rt-14-dev"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo -n); else sudo=(false); fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  { "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q --no-install-recommends \
      clang libclang-rt-14-dev; } >/dev/null 2>&1 || true
  if ! have_fuzzer; then
    echo "ci-fuzz: skipped: clang with libFuzzer is not available and cannot be installed"
    exit 0
  fi
fi

echo "ci-fuzz: every target for ${seconds} s"
exec "$repo/scripts/fuzz.sh" --time "$seconds" --build-dir "$repo/build/ci-fuzz"
