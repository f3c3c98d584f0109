#!/usr/bin/env bash
# Cost of a request with many query parameters or header names, at 25,000 and at 100,000 (four
# times as many): through the service's whole middleware chain (request log included), through
# the form parser, and over a loopback socket against the transport, which refuses such requests
# by its limits (414, 431). Linear handling gives ratios of about 4 (quadratic would give 16); in
# process, 100,000 distinct header names outgrow the caches and come out somewhat above 4.
#   bench/parse-scaling.sh            # SMALL=25000 LARGE=100000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${LOAD_BUILD_DIR:-build-load}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target ridecore >/dev/null
bin="$build/parsescaling"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -DBOOST_BEAST_USE_STD_STRING_VIEW -DTOML_EXCEPTIONS=1 -Isrc \
  bench/parsescaling.cpp "$build/libridecore.a" -o "$bin" \
  $(pkg-config --libs libmariadb hiredis pugixml re2 uuid tomlplusplus libsodium) \
  -lboost_system -lboost_thread -lssl -lcrypto -lcurl -lyaml-cpp -ldate-tz -lphonenumber -pthread
"$bin" "${SMALL:-25000}" "${LARGE:-100000}"
