#!/usr/bin/env bash
# The test backend for one test run:
#   backend_fixture.sh start <state-dir> <test_backend program> <schema.sql>
#   backend_fixture.sh stop <state-dir>
# start makes a private PostgreSQL 15 cluster in a fresh temporary folder
# (Unix socket there, no TCP), loads the schema, makes a test CA, a server
# certificate it signed and an unrelated CA, starts the HTTP server on
# 127.0.0.1 and writes <state-dir>/backend.env. stop ends the server by its
# pid, stops the cluster and removes the folder. Private keys live only in
# the temporary folder.
set -euo pipefail

command=$1
state=$2
bindir=$(pg_config --bindir)

# initdb refuses root: as root the cluster belongs to user postgres.
as_cluster_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop_backend() {
    [ -f "$state/pids" ] || return 0
    local SERVER_PID="" PG_DIR=""
    # shellcheck disable=SC1091
    . "$state/pids"
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill "$SERVER_PID" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$SERVER_PID" 2>/dev/null || break
            sleep 0.1
        done
    fi
    if [ -n "$PG_DIR" ] && [ -f "$PG_DIR/data/postmaster.pid" ]; then
        as_cluster_owner "$bindir/pg_ctl" stop -D "$PG_DIR/data" -m fast -w >/dev/null 2>&1 || true
    fi
    if [ -n "$PG_DIR" ] && [[ "$PG_DIR" == /tmp/kb-test-backend.* ]]; then
        rm -rf "$PG_DIR"
    fi
    rm -f "$state/pids" "$state/backend.env"
}

case "$command" in
start)
    server=$3
    schema=$4
    mkdir -p "$state"
    stop_backend  # what a run cut short left behind
    dir=$(mktemp -d /tmp/kb-test-backend.XXXXXX)
    echo "PG_DIR=$dir" >"$state/pids"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres: "$dir"
    fi
    chmod 700 "$dir"

    as_cluster_owner "$bindir/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    as_cluster_owner "$bindir/pg_ctl" start -D "$dir/data" -w -t 30 -l "$dir/postgres.log" \
        -o "-k $dir -c listen_addresses= -p 5432 -c wal_level=logical -c max_replication_slots=4 -c max_wal_senders=4 -c fsync=off -c synchronous_commit=off" \
        >/dev/null || { cat "$dir/postgres.log" >&2; exit 1; }
    pg_pid=$(head -n 1 "$dir/data/postmaster.pid")
    echo "PG_PID=$pg_pid" >>"$state/pids"
    psql=("$bindir/psql" -X -q -h "$dir" -p 5432 -U postgres -v ON_ERROR_STOP=1)
    as_cluster_owner "${psql[@]}" -d postgres -c "CREATE DATABASE keelbright" >/dev/null
    as_cluster_owner "${psql[@]}" -d keelbright <"$schema" >/dev/null
    # The replication stream's change log, kept in a file of its own.
    as_cluster_owner "${psql[@]}" -d keelbright <"$(dirname "$schema")/sync_stream.sql" >/dev/null

    tls="$dir/tls"
    mkdir "$tls"
    make_ca() {
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -subj "/CN=$2" -keyout "$tls/$1.key" -out "$tls/$1.pem" 2>/dev/null
    }
    make_ca ca "Keelbright Test CA"
    make_ca other-ca "Unrelated Test CA"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
        -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null

    setsid "$server" --pg "host=$dir port=5432 dbname=keelbright user=kb_server" \
        --cert "$tls/server.pem" --key "$tls/server.key" --env-file "$dir/server.env" \
        </dev/null >"$dir/server.log" 2>&1 &
    echo "SERVER_PID=$!" >>"$state/pids"
    for _ in $(seq 100); do
        [ -f "$dir/server.env" ] && break
        if ! kill -0 "$!" 2>/dev/null; then
            cat "$dir/server.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    [ -f "$dir/server.env" ] || { echo "the test backend did not start" >&2; exit 1; }
    {
        cat "$dir/server.env"
        echo "KB_TEST_BACKEND_CA=$tls/ca.pem"
        echo "KB_TEST_BACKEND_OTHER_CA=$tls/other-ca.pem"
        echo "KB_TEST_BACKEND_PG_PID=$pg_pid"
    } >"$state/backend.env.part"
    mv "$state/backend.env.part" "$state/backend.env"
    ;;
stop)
    stop_backend
    ;;
*)
    echo "usage: $0 start|stop <state-dir> ..." >&2
    exit 2
    ;;
esac
