#!/usr/bin/env bash
# Registration of a node with 100 resources (50 sources, 50 flows) with the
# test registry (tests/IS04/test_registry.py, which checks every document
# against the official schema) on loopback: the time from the start to the
# registry's last 201 and the number of requests until then, for several runs.
# Builds an optimised bench, then runs registry and node in private network
# and mount namespaces (loopback only; the configuration directory on a
# tmpfs), so nothing reaches the machine or its network. Needs root.
#
#   bench/registration_bench.sh [--no-validate] [--sources N] [--runs N]
#   (--no-validate: the registry skips the schema check)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"
validate=""
if [ "${1:-}" = "--no-validate" ]; then
    validate="--no-validate"
    shift
fi

"$root/scripts/install-deps"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target registration_bench -j8 >/dev/null

# In the namespaces: the registry in the background on 127.0.0.1:8235, then the bench.
exec "$root/bench/in_private_namespaces.sh" bash -c '
    set -euo pipefail
    python3 "$1/tests/IS04/test_registry.py" --port 8235 --schemas "$1/../shared/nmos-schemas" \
        --log /var/opt/registry.log $2 > /var/opt/registry.port 2> /var/opt/registry.stderr &
    registry=$!
    trap "kill $registry" EXIT
    for _ in $(seq 100); do [ -s /var/opt/registry.port ] && break; sleep 0.1; done
    bench="$3"
    shift 3
    "$bench" --registry-log /var/opt/registry.log --registry 127.0.0.1:8235 "$@"
' bash "$root" "$validate" "$build/bench/registration_bench" "$@"
