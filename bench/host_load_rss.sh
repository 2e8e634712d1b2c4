#!/usr/bin/env bash
# Resident memory of the reference host (vantrel-nmosd, example
# configuration) under 8 PATCH and 8 GET clients for 5 minutes
# (bench/host_load.py). Builds an optimised host, then runs host and clients
# in private network and mount namespaces: loopback only, /var on a tmpfs (the
# receivers' transport files go there) with the configuration directory under
# /var/opt, and /tmp (the host log) on a tmpfs, so nothing reaches the machine, its network or its files. Needs root.
#
#   bench/host_load_rss.sh [--seconds N] [--every N] [--patchers N] [--getters N]
#   (VANTREL_HOST_BINARY=path runs another build of the host instead)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"
host="${VANTREL_HOST_BINARY:-$build/host/vantrel-nmosd}"

if [ -z "${VANTREL_HOST_BINARY:-}" ]; then
    "$root/scripts/install-deps"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target vantrel-nmosd -j8 >/dev/null
fi

exec unshare --mount --net --propagation private bash -c '
    set -euo pipefail
    ip link set lo up
    mount -t tmpfs -o mode=0755 tmpfs /var
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mkdir -p /var/opt/vantrel/config /var/tmp
    cp -r "$1/config/json" /var/opt/vantrel/config/
    root="$1"
    host="$2"
    shift 2
    exec python3 "$root/bench/host_load.py" "$@" "$host" "$root/config/example/node.json"
' bash "$root" "$host" "$@"
