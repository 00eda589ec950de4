# Sourced by the benchmark scripts that fetch from bench/delay_server.py.
#
#   bench_tmp NAME                 makes $tmp (/tmp/krallix-NAME-bench.XXXXXX); it and the
#                                  server go at exit
#   start_delay_server ARGS...     starts delay_server.py with $tmp/port and ARGS, waits for
#                                  its port and sets $base (http://127.0.0.1:PORT)

server_pid=""
bench_cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    [ -z "${tmp:-}" ] || rm -rf "$tmp"
}

bench_tmp() {
    tmp=$(mktemp -d "/tmp/krallix-$1-bench.XXXXXX")
    trap bench_cleanup EXIT
}

start_delay_server() {
    python3 bench/delay_server.py "$tmp/port" "$@" &
    server_pid=$!
    for _ in $(seq 400); do [ -s "$tmp/port" ] && break; sleep 0.05; done
    [ -s "$tmp/port" ] || { echo "the server does not start" >&2; exit 1; }
    base="http://127.0.0.1:$(cat "$tmp/port")"
}
