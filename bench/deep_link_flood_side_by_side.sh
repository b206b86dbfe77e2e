#!/usr/bin/env bash
# Runs deep_link_flood_bench of two or more builds side by side, one run of each in turn, so that
# the machine's load hits them alike, and prints each run's figures with /proc/loadavg beside them.
#
#   bench/deep_link_flood_side_by_side.sh NAME=BENCH_BINARY... 
#
# e.g. today=build/default/bench/deep_link_flood_bench older=../older/build/default/bench/deep_link_flood_bench
# (an older checkout gets the bench by copying bench/deep_link_flood_bench.cpp and bench/bench_main.h
# into it). ROUNDS (default 2) rounds of one run each; REPETITIONS (default 2) floods per run;
# BUSY=1 pins every run, its browser included, to cores 0 and 1 beside two busy loops of its own
# there, as on a loaded two-core machine. FLOOD_STARTS and FLOOD_LINKS are passed on.
set -euo pipefail
rounds="${ROUNDS:-2}"
repetitions="${REPETITIONS:-2}"
(($# > 0)) || { echo "usage: $0 NAME=BENCH_BINARY..." >&2; exit 2; }

pin=()
burners=()
stop_burners() { ((${#burners[@]})) && kill "${burners[@]}" 2>/dev/null; true; }
trap stop_burners EXIT
if [[ ${BUSY:-0} != 0 ]]; then
    pin=(taskset -c 0,1)
    for core in 0 1; do
        # Ends by itself after an hour should this script be killed first.
        taskset -c "$core" timeout 3600 sh -c 'while :; do :; done' &
        burners+=("$!")
    done
fi

fields='quiet_ms|quiet_p99_ms|quiet_max_ms|flooded_ms|flooded_p99_ms|flooded_max_ms|flooded_calls|links_clicked|page_behind_ms|flood_s|load1'
for ((round = 1; round <= rounds; round++)); do
    for pair in "$@"; do
        name="${pair%%=*}"
        binary="${pair#*=}"
        before="$(cut -d' ' -f1-3 /proc/loadavg)"
        "${pin[@]}" "$binary" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=false 2>/dev/null \
            | grep 'manual_time ' | while read -r line; do
                echo "$name round $round (load before: $before): $(grep -oE "($fields)=[^ ]+" <<<"$line" | tr '\n' ' ')"
            done
    done
done
