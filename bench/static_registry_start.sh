#!/usr/bin/env bash
# Start to registration of the reference host with the example configuration
# (multicast DNS-SD on) and its static registry entry
# (config/example/static-registry.json): for each run, the milliseconds from
# the start of vantrel-nmosd to the test registry's 201 for the node's POST
# (tests/IS04/test_registry.py on 127.0.0.1:8235, a fresh one per run), then
# the median. Builds an optimised reference host, then runs registry and node
# in private network and mount namespaces (loopback only; the configuration
# directory and /tmp on tmpfs), so nothing reaches the machine, its network or
# its files. Needs root.
#
#   bench/static_registry_start.sh [--runs N] [further configuration file ...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"
runs=10
if [ "${1:-}" = "--runs" ]; then
    runs="$2"
    shift 2
fi

"$root/scripts/install-deps"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vantrel-nmosd -j8 >/dev/null

exec "$root/bench/in_private_namespaces.sh" bash -c '
    set -euo pipefail
    root="$1" binary="$2" runs="$3"
    shift 3
    mount -t tmpfs tmpfs /tmp
    ip route add 224.0.0.0/4 dev lo
    times=()
    for run in $(seq "$runs"); do
        rm -f /var/opt/registry.log /var/opt/registry.port /var/opt/vantrel/uuid_table.json
        python3 "$root/tests/IS04/test_registry.py" --port 8235 --schemas "$root/../shared/nmos-schemas" \
            --log /var/opt/registry.log > /var/opt/registry.port 2> /var/opt/registry.stderr &
        registry=$!
        for _ in $(seq 100); do [ -s /var/opt/registry.port ] && break; sleep 0.1; done
        started=$(date +%s.%N)
        "$binary" "$root/config/example/node.json" "$root/config/example/static-registry.json" "$@" \
            > /var/opt/node.out 2>&1 &
        node=$!
        taken=""
        for _ in $(seq 600); do
            taken=$(python3 -c "
import json, sys
for line in open(\"/var/opt/registry.log\"):
    entry = json.loads(line)
    if entry[\"type\"] == \"node\" and entry[\"status\"] == 201:
        print(\"%.0f\" % ((entry[\"time\"] - $started) * 1000)); break
" 2>/dev/null || true)
            [ -n "$taken" ] && break
            sleep 0.05
        done
        kill -TERM "$node"; wait "$node" || true
        kill "$registry"; wait "$registry" 2>/dev/null || true
        echo "run $run: ${taken:-none} ms"
        times+=("${taken:-999999}")
    done
    printf "%s\n" "${times[@]}" | sort -n | awk "{ a[NR] = \$1 } END { print \"median: \" a[int((NR + 1) / 2)] \" ms\" }"
' bash "$root" "$build/host/vantrel-nmosd" "$runs" "$@"
