"""bench/drivers/python_bench.py -- the Python driver against psycopg2 on PostgreSQL, in one run:
ROWS one-row INSERTs through executemany, then fetching a SELECT of those ROWS rows. Each figure
is the median of REPEATS runs; the ratio is psycopg2's time over norv's (above 1: norv faster).

Run by bench/drivers/run under driver_servers, which provides both servers."""

import os
import statistics
import sys
import time

import norv

ROWS = int(os.environ.get("BENCH_ROWS", "100000"))
REPEATS = int(os.environ.get("BENCH_REPEATS", "3"))
ROW_DATA = [(i, "name %d" % i, i * 0.5) for i in range(ROWS)]


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def bench_norv() -> dict:
    conn = norv.connect(database=os.environ["NORV_BENCH_DATABASE"], timeout=600)
    cur = conn.cursor()
    inserts, selects = [], []
    for rep in range(REPEATS):
        cur.execute("create table t%d (k int, s char(20), r real)" % rep)
        inserts.append(timed(lambda: cur.executemany(
            "insert into t%d values (?, ?, ?)" % rep, ROW_DATA)))
        def fetch() -> None:
            cur.execute("select k, s, r from t%d" % rep)
            assert len(cur.fetchall()) == ROWS
        selects.append(timed(fetch))
    conn.close()
    return {"insert": statistics.median(inserts), "select": statistics.median(selects)}


def bench_psycopg2() -> dict:
    import psycopg2

    conn = psycopg2.connect("")  # PGHOST, PGPORT, PGUSER, PGDATABASE
    conn.autocommit = True  # one statement, one change: as norvd
    cur = conn.cursor()
    inserts, selects = [], []
    for rep in range(REPEATS):
        cur.execute("drop table if exists t%d" % rep)
        cur.execute("create table t%d (k integer, s varchar(20), r double precision)" % rep)
        inserts.append(timed(lambda: cur.executemany(
            "insert into t%d values (%%s, %%s, %%s)" % rep, ROW_DATA)))
        def fetch() -> None:
            cur.execute("select k, s, r from t%d" % rep)
            assert len(cur.fetchall()) == ROWS
        selects.append(timed(fetch))
    conn.close()
    return {"insert": statistics.median(inserts), "select": statistics.median(selects)}


def main() -> int:
    ours = bench_norv()
    peer = bench_psycopg2() if os.environ.get("PGPORT") else None
    print("\nPython: %d rows, median of %d runs (seconds)\n" % (ROWS, REPEATS))
    print("| workload | norv | psycopg2 | psycopg2 / norv |")
    print("|---|---:|---:|---:|")
    labels = {"insert": "executemany of one-row INSERTs", "select": "fetchall of a SELECT"}
    for key, label in labels.items():
        if peer is None:
            print("| %s | %.3f | - | - |" % (label, ours[key]))
            continue
        ratio = peer[key] / ours[key]
        print("| %s | %.3f | %.3f | %.2f |" % (label, ours[key], peer[key], ratio))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
