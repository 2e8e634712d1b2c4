#!/usr/bin/env bash
# Resident memory of the example node while its peer view reads hostile peers
# at and over the bounds of what it keeps (bench/peer_memory_bench.cpp): by
# default 10 peers, each listing 600 senders, 600 receivers and 600 devices
# with 4 legs and 2000 bytes of tags each, read again in each of 5 scans.
# Builds an optimised bench, then runs it and the peers in private network
# and mount namespaces (loopback only), so nothing reaches the machine or its
# network. Needs root.
#
#   bench/peer_memory_rss.sh [--peers N] [--scans N] [--senders N] [--legs N] [--tag-bytes N]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"

"$root/scripts/install-deps"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target peer_memory_bench -j8 >/dev/null

exec "$root/bench/in_private_namespaces.sh" "$build/bench/peer_memory_bench" "$@" \
    "$root/tests/IS04/peer_node.py" "$root/config/example/node.json"
