#!/usr/bin/env bash
# The shared ledger under load: a PostgreSQL server of its own on 127.0.0.1
# (tools/pg-server.sh, with fsync and synchronous commits on, as a plant's
# server has them), 16 stations as processes with 1,000 reservations each,
# first as copies of one job file, then each with a job of its own. Prints
# wall-time percentiles per reservation; fails when a range shares a number.
#
#   bench/ledger_pg_bench.sh [BENCH]   (default build-bench/bench/tarvex-ledger-pg-bench)
#
# STATIONS and RUNS change the load. The server is removed afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$root/build-bench/bench/tarvex-ledger-pg-bench}"
if [ ! -x "$bench" ]; then
    echo "no benchmark at $bench (cmake -DTARVEX_BENCH=ON, target tarvex-ledger-pg-bench)" >&2
    exit 2
fi
export PGT_DIR="${PGT_DIR:-${TMPDIR:-/tmp}/tarvex-pg-bench-$(id -u)}"
export PGT_DURABLE=1
trap '"$root/tools/pg-server.sh" wipe >/dev/null' EXIT
"$root/tools/pg-server.sh" fresh
PGPASSWORD="$(cat "$PGT_DIR/password")"
export PGPASSWORD
uri="$("$root/tools/pg-server.sh" uri)?sslmode=verify-full&sslrootcert=$PGT_DIR/root.crt"
nproc_line="$(nproc) CPUs, $(uname -m), PostgreSQL $("${PGBIN:-/usr/lib/postgresql/15/bin}/postgres" --version | awk '{print $3}')"
echo "$nproc_line"
for mode in "" --jobs-apart; do
    psql_drop="DROP TABLE IF EXISTS range_overlaps, ranges, job_cursors, ledger_schema CASCADE"
    "${PGBIN:-/usr/lib/postgresql/15/bin}/psql" "$("$root/tools/pg-server.sh" uri)" -q -c "$psql_drop"
    "$bench" "$uri" --stations "${STATIONS:-16}" --runs "${RUNS:-1000}" $mode
done
