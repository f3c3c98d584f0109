#!/usr/bin/env bash
# Installs what is missing, builds, starts the test servers, runs the whole suite and stops the
# servers again, whatever the result.
#   scripts/test.sh            plain build (build/)
#   SANITIZE=address,undefined scripts/test.sh   (build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

jobs=$(bash scripts/build-jobs.sh)
san=${SANITIZE:-}
build=${BUILD_DIR:-build${san:+-$(echo "$san" | tr ',' '-')}}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DSANITIZE="$san" >/dev/null
# BUILD_TARGETS (optional) limits the build to the programs a partial run needs.
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS}

state="$root/.state/test-$$"
keep_state=""
cleanup() {
  bash "$root/scripts/test-servers.sh" stop "$state" >/dev/null 2>&1 || true
  # The servers' logs stay when one of them did not start: they say why.
  if [ -z "$keep_state" ]; then rm -rf "$state"; fi
}
trap cleanup EXIT
if ! bash scripts/test-servers.sh start "$state"; then
  keep_state=1
  echo "the test servers did not start; their logs are kept under $state" >&2
  exit 1
fi
# shellcheck disable=SC1091
source "$state/env"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest --output-on-failure -j"$jobs" ${CTEST_ARGS:-}
