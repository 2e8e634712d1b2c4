#!/usr/bin/env bash
# Runs a command in private network and mount namespaces, as the benches that
# run a whole node need: loopback only (up), and /var/opt on a tmpfs holding a
# copy of the project's configuration directory, so nothing reaches the
# machine, its network or its files. Needs root.
#
#   bench/in_private_namespaces.sh COMMAND [ARGUMENT...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

exec unshare --mount --net --propagation private bash -c '
    set -euo pipefail
    ip link set lo up
    mount -t tmpfs -o mode=0755 tmpfs /var/opt
    mkdir -p /var/opt/vantrel/config
    cp -r "$1/config/json" /var/opt/vantrel/config/
    shift
    exec "$@"
' bash "$root" "$@"
