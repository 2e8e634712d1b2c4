#!/usr/bin/env bash
# What the node costs beside a reference, one section per figure; each section
# runs its targets side by side in one run, alternating, and prints every run
# and the medians.
#
#   bench/cost.sh [SECTION...]        (default: every section)
#
# Sections:
#   get-cpu   CPU time per GET with a new connection per request (ab -c 8 and
#             -c 32): the reference host vantrel-nmosd serving its Node API
#             page /x-nmos/node/v1.3/self, against nginx (one worker,
#             access_log off) serving the same bytes from a file. CPU is the
#             server process's user + system time (/proc/PID/stat) over the ab
#             run, divided by the requests; ab from apache2-utils counts a
#             one-request-per-connection server fairly.
#
# Settings (environment):
#   VANTREL_BENCH_BUILD_DIR   Release build to make and use (default build-bench)
#   VANTREL_BENCH_NODE        a vantrel-nmosd binary to use as it is (no build)
#   COST_RUNS                 alternating runs per figure (default 5)
#   COST_REQUESTS             requests per ab run (default 20000)
#
# Builds first, then runs everything inside private network and mount
# namespaces (loopback only, the configuration directory on a tmpfs), so
# nothing reaches the machine or its network. Needs root.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(get-cpu)

if [ -z "${VANTREL_BENCH_NODE:-}" ]; then
    "$root/scripts/install-deps"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target vantrel-nmosd -j8 >/dev/null
    VANTREL_BENCH_NODE="$build/host/vantrel-nmosd"
fi
export VANTREL_BENCH_NODE COST_RUNS="${COST_RUNS:-5}" COST_REQUESTS="${COST_REQUESTS:-20000}"

exec "$root/bench/in_private_namespaces.sh" bash -c '
set -euo pipefail
root="$1"
shift
work=/var/opt/cost
mkdir -p "$work"
# The node logs to a fixed file in /tmp: keep it off the machine.
mount -t tmpfs -o mode=1777 tmpfs /tmp

# CPU ticks (user + system) of process $1, all its threads included.
cpu_ticks() { awk "{ print \$14 + \$15 }" "/proc/$1/stat"; }

# Median of the numbers on standard input.
median() { sort -g | awk "{ v[NR] = \$1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }"; }

# Waits until $1 answers with a 200.
wait_serving() {
    for _ in $(seq 200); do
        curl -sf -o /dev/null "$1" && return 0
        sleep 0.05
    done
    echo "no answer from $1" >&2
    return 1
}

# µs of CPU per request that process $1 spends on ab -c $2 against URL $3.
cpu_per_request() {
    local pid=$1 concurrency=$2 url=$3 before after out
    before=$(cpu_ticks "$pid")
    out=$(ab -q -n "$COST_REQUESTS" -c "$concurrency" "$url" 2>&1)
    after=$(cpu_ticks "$pid")
    if ! grep -q "^Failed requests: *0$" <<<"$out" || grep -q "^Non-2xx" <<<"$out"; then
        echo "ab reported failures against $url:" >&2
        echo "$out" >&2
        return 1
    fi
    awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$COST_REQUESTS" \
        "BEGIN { printf \"%.1f\", t * 1e6 / hz / n }"
}

section_get_cpu() {
    # The node: the example configuration on loopback, DNS-SD off so that
    # nothing but the requests costs it CPU; default log level.
    cat > "$work/no-dns-sd.json" <<EOF
{"dns-sd": {"enable_unicast": false, "enable_multicast": false}}
EOF
    "$VANTREL_BENCH_NODE" --uuid-file "$work/uuid_table.json" "$root/config/example/node.json" \
        "$work/no-dns-sd.json" > "$work/node.out" 2>&1 &
    local node=$!
    local page=http://127.0.0.1:8080/x-nmos/node/v1.3/self
    wait_serving "$page"

    # nginx: one worker, no access log, the same body from a file.
    mkdir -p "$work/nginx/www/x-nmos/node/v1.3" "$work/nginx/tmp"
    curl -sf -o "$work/nginx/www/x-nmos/node/v1.3/self" "$page"
    cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
master_process on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    default_type application/json;
    server {
        listen 127.0.0.1:8081;
        root $work/nginx/www;
    }
}
EOF
    nginx -c "$work/nginx/nginx.conf" &
    local nginx_master=$!
    trap "kill $node $nginx_master 2>/dev/null || true" EXIT
    wait_serving http://127.0.0.1:8081/x-nmos/node/v1.3/self
    local nginx_worker
    nginx_worker=$(pgrep -P "$nginx_master" | head -1)
    echo "get-cpu: $(stat -c %s "$work/nginx/www/x-nmos/node/v1.3/self")-byte body, $COST_REQUESTS requests per run, $COST_RUNS runs"

    for c in 8 32; do
        : > "$work/node.$c"
        : > "$work/nginx.$c"
        for run in $(seq "$COST_RUNS"); do
            n=$(cpu_per_request "$node" "$c" "$page")
            # The master only waits; the worker serves.
            g=$(cpu_per_request "$nginx_worker" "$c" http://127.0.0.1:8081/x-nmos/node/v1.3/self)
            echo "$n" >> "$work/node.$c"
            echo "$g" >> "$work/nginx.$c"
            echo "  -c $c run $run: node $n us, nginx $g us per GET"
        done
        n=$(median < "$work/node.$c")
        g=$(median < "$work/nginx.$c")
        awk -v c="$c" -v n="$n" -v g="$g" \
            "BEGIN { printf \"get-cpu -c %d median: node %.1f us, nginx %.1f us per GET, ratio %.2f\\n\", c, n, g, n / g }"
    done
    kill "$node" "$nginx_master"
    wait "$node" "$nginx_master" 2>/dev/null || true
    trap - EXIT
}

for section in "$@"; do
    case "$section" in
        get-cpu) section_get_cpu ;;
        *) echo "unknown section: $section" >&2; exit 2 ;;
    esac
done
' bash "$root" "${sections[@]}"
