#!/usr/bin/env bash
# Resident memory of the example node while its registry monitor re-queries a
# name server that never answers, once a second (unicast only unless
# --multicast; no other mDNS traffic unless asked for). Builds an optimised
# bench, then runs it in private network and mount namespaces (loopback only;
# the configuration directory on a tmpfs), so nothing reaches the machine or
# its network. Needs root.
#
#   bench/discovery_dead_dns_rss.sh [--seconds N] [--every N] [--mdns-every N] [--multicast]
#   (default: 600 s, a line every 60 s, no mDNS traffic; --multicast turns the
#   node's own mDNS querier on, on loopback)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"

"$root/scripts/install-deps"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target discovery_dead_dns_bench -j8 >/dev/null

exec "$root/bench/in_private_namespaces.sh" "$build/bench/discovery_dead_dns_bench" "$@" "$root/config/example/node.json"
