#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server for the shared ledger's tests and
# benchmark: on 127.0.0.1 only, SCRAM passwords, TLS with a self-signed
# certificate, its data in a folder of its own. No systemd: as root the server
# runs as the 'postgres' user (runuser), as anyone else as that user.
#
#   tools/pg-server.sh start   make the server (first time) and start it; waits until ready
#   tools/pg-server.sh stop    fast shutdown; waits
#   tools/pg-server.sh wipe    stop, then remove the folder
#   tools/pg-server.sh fresh   wipe, then start: a new server (ctest's fixture);
#                              with TARVEX_PG_TESTS=0 it does nothing
#   tools/pg-server.sh uri     print the client's connection URI (no password)
#
# PGT_DIR   the folder (default /tmp/tarvex-pg-UID); it holds data/ (the
#           server's), root.crt (the certificate the server shows, for
#           verify-full), other-root.crt (one it does not), port and
#           password (the role's, mode 600).
# PGT_PASSWORD  the role's password (default: a random one)
# PGT_DURABLE=1  fsync and synchronous commits on, as on a plant's server
#           (for benchmarks); by default they are off, test data being
#           thrown away.
# PGT_PORT  the port; default: the first free one from 55432 on, kept for the
#           folder's life.
# The server has a role and database 'tarvex' (the role owns the database,
# so it may create the trusted extension btree_gist). Clients:
#   PGPASSWORD="$(cat "$PGT_DIR/password")" \
#   tarvex-cli ... --ledger "postgresql://tarvex@127.0.0.1:$(cat "$PGT_DIR/port")/tarvex"
# Needs Debian's postgresql-15 and openssl (tools/deps.sh installs them).
set -euo pipefail

PGT_DIR="${PGT_DIR:-${TMPDIR:-/tmp}/tarvex-pg-$(id -u)}"
DATA="$PGT_DIR/data"
PGBIN="${PGBIN:-/usr/lib/postgresql/15/bin}"
LOG="$DATA/server.log"

# The server's user, who is also its superuser, over the Unix socket only.
if [ "$(id -u)" = 0 ]; then
    RUN_AS=postgres
    as_pg() { runuser -u postgres -- "$@"; }
else
    RUN_AS="$(id -un)"
    as_pg() { "$@"; }
fi

need() {
    if [ ! -x "$PGBIN/initdb" ] || ! command -v openssl >/dev/null; then
        echo "PostgreSQL 15's server or openssl is missing: tools/deps.sh installs them" >&2
        echo "(Debian packages postgresql-15, openssl)" >&2
        exit 1
    fi
}

port_free() {
    # A connection that succeeds means someone listens there.
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

choose_port() {
    if [ -n "${PGT_PORT:-}" ]; then
        echo "$PGT_PORT"
        return
    fi
    local p
    for p in $(seq 55432 55631); do
        if port_free "$p"; then
            echo "$p"
            return
        fi
    done
    echo "no free port in 55432..55631" >&2
    exit 1
}

server_running() {
    [ -f "$DATA/postmaster.pid" ] && as_pg "$PGBIN/pg_ctl" -D "$DATA" status >/dev/null 2>&1
}

start_server() {
    if ! as_pg "$PGBIN/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 start >/dev/null; then
        echo "the server did not start; its log ($LOG) ends:" >&2
        tail -n 20 "$LOG" >&2 || true
        exit 1
    fi
}

psql_admin() {
    as_pg "$PGBIN/psql" -h "$DATA" -p "$(cat "$PGT_DIR/port")" -U "$RUN_AS" -d postgres \
        -v ON_ERROR_STOP=1 -q "$@"
}

init() {
    need
    local port
    port="$(choose_port)"
    mkdir -p "$PGT_DIR"
    chmod 755 "$PGT_DIR"
    install -d -o "$RUN_AS" -m 700 "$DATA"
    echo "$port" > "$PGT_DIR/port"
    # The role's password, for the tests (PGPASSWORD) and no one else.
    if [ -n "${PGT_PASSWORD:-}" ]; then
        (umask 077 && printf '%s\n' "$PGT_PASSWORD" > "$PGT_DIR/password")
    else
        (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$PGT_DIR/password")
    fi
    local superpw
    superpw="$(mktemp)"
    head -c 24 /dev/urandom | base64 > "$superpw"
    chown "$RUN_AS" "$superpw"
    # The superuser logs in over the Unix socket only (peer), as the user
    # the server runs as.
    as_pg "$PGBIN/initdb" -D "$DATA" -U "$RUN_AS" --pwfile="$superpw" \
        --auth-local=peer --auth-host=scram-sha-256 \
        --encoding=UTF8 --locale=C.UTF-8 >/dev/null
    rm -f "$superpw"
    # Self-signed, for 127.0.0.1 and localhost; the server refuses a key
    # that others can read.
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=127.0.0.1" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -keyout "$DATA/server.key" -out "$DATA/server.crt" 2>/dev/null
    chown "$RUN_AS" "$DATA/server.key" "$DATA/server.crt"
    chmod 600 "$DATA/server.key"
    cp "$DATA/server.crt" "$PGT_DIR/root.crt"
    # Another authority's certificate, which did not sign the server's: a
    # client that trusts only it must refuse the server.
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=not-this-server" \
        -keyout "$PGT_DIR/other.key" -out "$PGT_DIR/other-root.crt" 2>/dev/null
    rm -f "$PGT_DIR/other.key"
    chmod 644 "$PGT_DIR/root.crt" "$PGT_DIR/other-root.crt"
    cat >> "$DATA/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$DATA'
password_encryption = 'scram-sha-256'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_min_protocol_version = 'TLSv1.2'
max_connections = 100
EOF
    # Test data only, unless the figures are to be a plant's (PGT_DURABLE=1).
    if [ "${PGT_DURABLE:-0}" != 1 ]; then
        printf '%s\n' "fsync = off" "synchronous_commit = off" "full_page_writes = off" \
            >> "$DATA/postgresql.conf"
    fi
    # Over TCP: TLS with SCRAM, or plain with SCRAM for the tests of
    # sslmode=disable; never trust.
    cat > "$DATA/pg_hba.conf" <<EOF
local   all  $RUN_AS                 peer
hostssl all  all       127.0.0.1/32   scram-sha-256
host    all  all       127.0.0.1/32   scram-sha-256
EOF
    start_server
    # A plant's setup: a role that owns its database, nothing more. The
    # password goes in through psql's variable, quoted by psql itself.
    psql_admin -v pw="$(cat "$PGT_DIR/password")" <<'EOF'
CREATE ROLE tarvex LOGIN PASSWORD :'pw';
CREATE DATABASE tarvex OWNER tarvex;
EOF
}

case "${1:-}" in
start)
    if [ ! -f "$DATA/PG_VERSION" ]; then
        init
    elif ! server_running; then
        need
        start_server
    fi
    echo "PostgreSQL ready on 127.0.0.1:$(cat "$PGT_DIR/port") (folder $PGT_DIR)"
    ;;
stop)
    if server_running; then
        as_pg "$PGBIN/pg_ctl" -D "$DATA" -m fast -w stop >/dev/null
    fi
    echo "stopped"
    ;;
wipe)
    "$0" stop >/dev/null || true
    rm -rf "$PGT_DIR"
    echo "wiped $PGT_DIR"
    ;;
fresh)
    if [ "${TARVEX_PG_TESTS:-1}" = 0 ]; then
        echo "TARVEX_PG_TESTS=0: no test server"
        exit 0
    fi
    "$0" wipe
    "$0" start
    ;;
uri)
    echo "postgresql://tarvex@127.0.0.1:$(cat "$PGT_DIR/port")/tarvex"
    ;;
*)
    echo "usage: $0 start|stop|wipe|fresh|uri" >&2
    exit 2
    ;;
esac
