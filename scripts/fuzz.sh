#!/usr/bin/env bash
# Runs the libFuzzer programs of tests/fuzz, built with clang and AddressSanitizer+UBSan.
#   scripts/fuzz.sh                    lists the targets
#   scripts/fuzz.sh TARGET [SECONDS]   fuzzes one target (default 60 s)
#   scripts/fuzz.sh all [SECONDS]      fuzzes each target in turn
# Every run starts from the checked-in corpus (tests/fuzz/corpus/TARGET) and keeps what it adds
# under .state/fuzz/TARGET, so a later run goes on from there. A crashing input is left as
# .state/fuzz/crash-TARGET-*; once the fault is fixed, add it to the target's corpus so that the
# replay of the test suite keeps it. Extra libFuzzer flags may come in FUZZ_FLAGS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

cxx=${FUZZ_CXX:-clang++-16}
cc=${FUZZ_CC:-clang-16}
build=${FUZZ_BUILD_DIR:-build-fuzz}
state="$root/.state/fuzz"

targets() { ls tests/fuzz/*_fuzz.cpp | sed 's|.*/||; s|_fuzz\.cpp$||'; }

if [ $# -eq 0 ]; then
  targets
  exit 0
fi
target=$1
seconds=${2:-60}
if [ "$target" = all ]; then
  list=$(targets)
else
  if ! targets | grep -qx "$target"; then
    echo "unknown target $target; one of: $(targets | tr '\n' ' ')" >&2
    exit 2
  fi
  list=$target
fi

jobs=$(bash scripts/build-jobs.sh)
# -O1 keeps the runs fast while the sanitizers still see every access.
CC=$cc CXX=$cxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" \
  -DSANITIZE=address,undefined -DFUZZ=ON >/dev/null
# shellcheck disable=SC2046
cmake --build "$build" -j"$jobs" --target $(for t in $list; do echo "fuzz_$t"; done)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in $list; do
  mkdir -p "$state/$t"
  echo "== $t: $seconds s"
  # shellcheck disable=SC2086
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$state/crash-$t-" ${FUZZ_FLAGS:-} \
      "$state/$t" "tests/fuzz/corpus/$t"; then
    echo "== $t: FAILED (see $state/crash-$t-*)"
    status=1
  fi
done
exit $status
