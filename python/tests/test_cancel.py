"""python/tests/test_cancel.py -- Connection.cancel against a norvd that runs statements on its
worker pool: a long join stopped from another thread, cancels with nothing running or without
the key, and the connection in step afterwards."""

import os
import threading
import time
from typing import Iterator

import pytest

import norv
from conftest import Server

LONG_JOIN = "select a.v from wide a, wide b, wide c where a.v < b.v and b.v < c.v and c.v < a.v"


@pytest.fixture
def pooled() -> Iterator[norv.Connection]:
    srv = Server(os.environ.get("NORVD", "norvd"), env={"NORV_WORKERS": "4"})
    srv.make_db("db")
    try:
        with norv.connect("127.0.0.1", srv.port, user="tester", database="db", timeout=60) as c:
            yield c
    finally:
        srv.stop()


def test_cancel_stops_the_running_statement(pooled) -> None:
    conn = pooled
    with pytest.raises(norv.InterfaceError, match="Cancel is not enabled on this connection"):
        conn.cancel()
    conn.enable_cancel()
    conn.cancel()  # nothing running: nothing happens
    cur = conn.cursor()
    cur.execute("create table wide (v int)")
    cur.executemany("insert into wide values (?)", [(v,) for v in range(1, 1001)])

    failure = []

    def run() -> None:
        try:
            conn.cursor().execute(LONG_JOIN)
        except norv.Error as err:
            failure.append(err)

    runner = threading.Thread(target=run)
    runner.start()
    # A request before the statement reaches a worker does nothing: repeated until it answers.
    deadline = time.monotonic() + 60
    while runner.is_alive() and time.monotonic() < deadline:
        conn.cancel()
        runner.join(0.02)
    runner.join(60)
    assert not runner.is_alive()
    assert [str(err) for err in failure] == ["Statement cancelled"]
    assert isinstance(failure[0], norv.OperationalError)

    conn.cancel()
    assert cur.execute("select v from wide where v = 7").fetchall() == [(7,)]
    assert len(cur.execute("select v from wide").fetchall()) == 1000
