#!/usr/bin/env bash
# How many compile jobs this machine can run at once: one per core, but no more than one per
# 2.5 GiB of available memory (a sanitizer build of the heaviest test files needs about that).
# JOBS, when set, is taken as it is (for a machine shared with other builds).
if [ -n "${JOBS:-}" ]; then echo "$JOBS"; exit 0; fi
cores=$(nproc 2>/dev/null || echo 4)
avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
by_memory=$(( avail_kb / (2560 * 1024) ))
jobs=$cores
if [ "$by_memory" -lt "$jobs" ]; then jobs=$by_memory; fi
if [ "$jobs" -lt 1 ]; then jobs=1; fi
echo "$jobs"
