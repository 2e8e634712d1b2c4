#!/usr/bin/env bash
# What the node costs beside a reference and as it grows, one section per
# figure. Each section runs its cases side by side in one run, in turn (the
# sizes of a growth figure in alternating order), so that a drift of the
# machine's speed falls on every case alike, and prints every run, the
# medians and their ratios.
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
#             one-request-per-connection server fairly. With a baseline
#             binary, that one serves the same page on port 8082 and runs in
#             the same alternation, for a before/after figure.
#   startup   Time from the node's creation to its first 200 (GET
#             /x-nmos/node/v1.3/self), with 100, 1,000 and 3,000 video
#             senders, each with a flow and a source of its own, under one
#             device (bench/node_config.py). Every run starts without a UUID
#             table, so every id is new and the table is written at the start.
#   by-id     Requests per second, and CPU time per request of the bench
#             process (clients included), for one resource's page on a node
#             with 10 and with 3,000 receivers: the IS-05 staged page
#             /x-nmos/connection/v1.1/single/receivers/{id}/staged and the
#             Node API page /x-nmos/node/v1.3/receivers/{id}, of the last
#             receiver. 8 clients, a new connection per request.
#
# startup and by-id run bench/http_server_bench, which holds the whole node in
# its process (simulated system) and logs only errors.
#
# Settings (environment):
#   VANTREL_BENCH_BUILD_DIR   Release build to make and use (default build-bench)
#   VANTREL_BENCH_NODE        a vantrel-nmosd binary to use as it is for
#                             get-cpu (it is then not built)
#   VANTREL_BENCH_BASELINE    a second vantrel-nmosd binary measured beside it
#   COST_RUNS                 alternating runs per figure (default 5)
#   COST_REQUESTS             requests per ab run and per by-id run (default 20000)
#
# Builds first, then runs everything inside private network and mount
# namespaces (loopback only, the configuration directory on a tmpfs), so
# nothing reaches the machine or its network. Needs root.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BENCH_BUILD_DIR:-$root/build-bench}"
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(get-cpu startup by-id)

"$root/scripts/install-deps"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_SANITIZE=OFF -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target http_server_bench -j8 >/dev/null
if [ -z "${VANTREL_BENCH_NODE:-}" ]; then
    cmake --build "$build" --target vantrel-nmosd -j8 >/dev/null
    VANTREL_BENCH_NODE="$build/host/vantrel-nmosd"
fi
export VANTREL_BENCH_NODE VANTREL_BENCH_BASELINE="${VANTREL_BENCH_BASELINE:-}" COST_BENCH="$build/bench/http_server_bench" \
    COST_RUNS="${COST_RUNS:-5}" COST_REQUESTS="${COST_REQUESTS:-20000}"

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

# http_server_bench with these arguments; its log lines go to a file, shown when it fails.
bench() {
    "$COST_BENCH" "$@" 2> "$work/bench.log" || { cat "$work/bench.log" >&2; return 1; }
}

# The sizes $2... in their order on odd runs $1 and the other way round on
# even ones, so that neither gains from its place in a run.
in_turn() {
    local run=$1
    shift
    if [ $((run % 2)) -eq 1 ]; then printf "%s\n" "$@"; else printf "%s\n" "$@" | tac; fi
}

# A node run that is not counted, once, before the first growth figure: the
# first run after a while is slower.
warm_up() {
    [ -e "$work/warm-up.json" ] && return 0
    python3 "$root/bench/node_config.py" 10 10 > "$work/warm-up.json"
    bench --node "$work/warm-up.json" --requests "$COST_REQUESTS" > /dev/null
}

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
    local baseline="" baseline_page=http://127.0.0.1:8082/x-nmos/node/v1.3/self
    if [ -n "$VANTREL_BENCH_BASELINE" ]; then
        mkdir -p "$work/baseline"
        echo "{\"node\": {\"node_port\": 8082}}" > "$work/baseline/port.json"
        "$VANTREL_BENCH_BASELINE" --uuid-file "$work/baseline/uuid_table.json" "$root/config/example/node.json" \
            "$work/no-dns-sd.json" "$work/baseline/port.json" > "$work/baseline/node.out" 2>&1 &
        baseline=$!
        wait_serving "$baseline_page"
    fi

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
    trap "kill $node $nginx_master $baseline 2>/dev/null || true" EXIT
    wait_serving http://127.0.0.1:8081/x-nmos/node/v1.3/self
    local nginx_worker
    nginx_worker=$(pgrep -P "$nginx_master" | head -1)
    echo "get-cpu: $(stat -c %s "$work/nginx/www/x-nmos/node/v1.3/self")-byte body, $COST_REQUESTS requests per run, $COST_RUNS runs"

    for c in 8 32; do
        : > "$work/node.$c"
        : > "$work/nginx.$c"
        : > "$work/baseline.$c"
        for run in $(seq "$COST_RUNS"); do
            n=$(cpu_per_request "$node" "$c" "$page")
            # The master only waits; the worker serves.
            g=$(cpu_per_request "$nginx_worker" "$c" http://127.0.0.1:8081/x-nmos/node/v1.3/self)
            echo "$n" >> "$work/node.$c"
            echo "$g" >> "$work/nginx.$c"
            b=""
            if [ -n "$baseline" ]; then
                b=$(cpu_per_request "$baseline" "$c" "$baseline_page")
                echo "$b" >> "$work/baseline.$c"
                b=", baseline $b us"
            fi
            echo "  -c $c run $run: node $n us, nginx $g us$b per GET"
        done
        n=$(median < "$work/node.$c")
        g=$(median < "$work/nginx.$c")
        awk -v c="$c" -v n="$n" -v g="$g" \
            "BEGIN { printf \"get-cpu -c %d median: node %.1f us, nginx %.1f us per GET, ratio %.2f\\n\", c, n, g, n / g }"
        if [ -n "$baseline" ]; then
            b=$(median < "$work/baseline.$c")
            awk -v c="$c" -v n="$n" -v g="$g" -v b="$b" \
                "BEGIN { printf \"get-cpu -c %d median: baseline %.1f us per GET, ratio %.2f; node / baseline %.2f\\n\", c, b, b / g, n / b }"
        fi
    done
    kill "$node" "$nginx_master" $baseline
    wait "$node" "$nginx_master" $baseline 2>/dev/null || true
    trap - EXIT
}

section_startup() {
    warm_up
    local sizes=(100 1000 3000) n run ms
    for n in "${sizes[@]}"; do
        python3 "$root/bench/node_config.py" "$n" 0 > "$work/senders-$n.json"
        : > "$work/startup.$n"
    done
    echo "startup: ${sizes[*]} senders, $COST_RUNS runs"
    for run in $(seq "$COST_RUNS"); do
        for n in $(in_turn "$run" "${sizes[@]}"); do
            rm -f /var/opt/vantrel/bench_uuid_table.json
            ms=$(bench --node "$work/senders-$n.json" --startup | awk "/^start-up:/ { print \$2 }")
            echo "$ms" >> "$work/startup.$n"
            echo "  run $run, $n senders: $ms ms"
        done
    done
    local a b c
    a=$(median < "$work/startup.100")
    b=$(median < "$work/startup.1000")
    c=$(median < "$work/startup.3000")
    awk -v a="$a" -v b="$b" -v c="$c" "BEGIN {
        printf \"startup median: 100 senders %.1f ms, 1000 senders %.1f ms, 3000 senders %.1f ms\\n\", a, b, c
        printf \"startup ratio 3000/100: %.1f; ms per added sender: 100-1000 %.3f, 1000-3000 %.3f\\n\",
               c / a, (b - a) / 900, (c - b) / 2000 }"
}

section_by_id() {
    warm_up
    local sizes=(10 3000) n run out page figure
    for n in "${sizes[@]}"; do
        python3 "$root/bench/node_config.py" 0 "$n" > "$work/receivers-$n.json"
        for page in staged node; do : > "$work/$page.rate.$n"; : > "$work/$page.cpu.$n"; done
    done
    echo "by-id: one receiver'"'"'s pages with ${sizes[*]} receivers, $COST_REQUESTS requests per run, $COST_RUNS runs"
    for run in $(seq "$COST_RUNS"); do
        for n in $(in_turn "$run" "${sizes[@]}"); do
            local last="{receiver:receiver$((n - 1))}"
            out=$(bench --node "$work/receivers-$n.json" --requests "$COST_REQUESTS" \
                --url "http://127.0.0.1:8080/x-nmos/connection/v1.1/single/receivers/$last/staged" \
                --url "http://127.0.0.1:8080/x-nmos/node/v1.3/receivers/$last")
            # The bench reports its targets in order: the staged page, then the Node API page.
            awk "/^throughput:/ { print \$2 > (++t == 1 ? \"$work/staged.rate.now\" : \"$work/node.rate.now\") }
                 /^cpu per request:/ { print \$4 > (++c == 1 ? \"$work/staged.cpu.now\" : \"$work/node.cpu.now\") }" <<<"$out"
            for page in staged node; do
                for figure in rate cpu; do cat "$work/$page.$figure.now" >> "$work/$page.$figure.$n"; done
            done
            echo "  run $run, $n receivers: IS-05 staged $(cat "$work/staged.rate.now") requests/s" \
                "$(cat "$work/staged.cpu.now") us CPU each; Node API $(cat "$work/node.rate.now") requests/s" \
                "$(cat "$work/node.cpu.now") us"
        done
    done
    # Besides the ratio of the medians, the median of the ratios run by run:
    # the two sizes of a run ran one after the other, so a drift of the
    # machine falls on both. CPU is the whole bench process per request,
    # its clients included.
    for page in staged node; do
        for figure in rate cpu; do
            awk -v name="$([ $page = staged ] && echo "IS-05 staged" || echo "Node API")" -v figure="$figure" \
                -v s="$(median < "$work/$page.$figure.10")" -v l="$(median < "$work/$page.$figure.3000")" \
                -v r="$(paste "$work/$page.$figure.10" "$work/$page.$figure.3000" | awk "{ print \$2 / \$1 }" | median)" \
                "BEGIN { printf \"by-id %s %s median: 10 receivers %.1f, 3000 receivers %.1f %s, ratio %.2f, run by run %.2f\\n\",
                         name, figure, s, l, figure == \"rate\" ? \"requests/s\" : \"us CPU per request\", l / s, r }"
        done
    done
}

for section in "$@"; do
    case "$section" in
        get-cpu) section_get_cpu ;;
        startup) section_startup ;;
        by-id) section_by_id ;;
        *) echo "unknown section: $section" >&2; exit 2 ;;
    esac
done
' bash "$root" "${sections[@]}"
