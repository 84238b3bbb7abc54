"""python/tests/test_connection.py -- connecting and its defaults, the server's errors as DB-API
exceptions, executemany's order and failures, a large result, and broken connections."""

import socket
import threading

import pytest

import norv


def test_url_defaults_and_context(server, monkeypatch) -> None:
    server.make_db("urldb")
    monkeypatch.setenv("NORV_TCP_PORT", str(server.port))
    monkeypatch.setenv("NORV_HOST", "127.0.0.1")
    with norv.connect(database="urldb") as conn:
        assert conn.server_version == "1.0.16 for OS/2"
        with conn.cursor() as cur:
            cur.execute("create table t (a int)")
            assert cur.rowcount == -1 and cur.description is None
        conn.commit()
        with pytest.raises(norv.NotSupportedError):
            conn.rollback()
    assert conn.closed
    with pytest.raises(norv.InterfaceError):
        conn.cursor()
    with norv.connect("norv://tester@127.0.0.1:%d/urldb" % server.port) as conn:
        assert conn.database == "urldb"
        assert conn.execute("select a from t").fetchall() == []


def test_server_errors_keep_their_text(conn) -> None:
    cur = conn.cursor()
    cur.execute("create table t (k int primary key, v char(3) not null)")
    cur.execute("insert into t values (1, 'a')")
    cases = [
        ("insert into t values (1, 'b')", norv.IntegrityError, "Non unique key value in field 'k'"),
        ("insert into t values (2, 'long')", norv.DataError, "Value for field 'v' is too large"),
        ("select nosuch from t", norv.ProgrammingError, 'Unknown field "t.nosuch"'),
        ("selec k from t", norv.ProgrammingError, None),
    ]
    for sql, error, text in cases:
        with pytest.raises(error) as caught:
            cur.execute(sql)
        if text is not None:
            assert str(caught.value) == text
    with pytest.raises(norv.ProgrammingError):
        cur.fetchall()  # the failed statement left nothing to fetch
    with pytest.raises(norv.ProgrammingError, match="Unknown database"):
        conn.select_db("nosuchdb")
    assert conn.execute("select k, v from t").fetchall() == [(1, "a")]


def test_executemany_order_and_first_failure(conn) -> None:
    cur = conn.cursor()
    cur.execute("create table t (k int primary key, n int)")
    cur.executemany("insert into t values (?, ?)", ((i, i * 2) for i in range(3000)))
    cur.execute("select k, n from t")
    assert cur.fetchall() == [(i, i * 2) for i in range(3000)]
    with pytest.raises(norv.IntegrityError) as caught:
        cur.executemany("insert into t values (?, ?)", [(5000, 0), (7, 0), (5001, 0), (8, 0)])
    assert caught.value.index == 1
    assert "parameter set 1" in caught.value.__notes__[0]
    cur.execute("select k from t where k > 4000")
    assert cur.fetchall() == [(5000,), (5001,)]  # the statements after it ran
    with pytest.raises(norv.DataError) as caught:
        cur.executemany("insert into t values (:k, 0)", [{"k": 6000}, {"k": 2**40}, {"k": 6001}])
    assert caught.value.index == 1
    cur.execute("select k from t where k > 5500")
    assert cur.fetchall() == [(6000,)]  # nothing after the refused value was sent


def test_large_result_and_fetch_styles(conn) -> None:
    cur = conn.cursor()
    cur.execute("create table t (k int, s char(30), r real)")
    cur.executemany("insert into t values (?, ?, ?)",
                    ((i, "row %d" % i, i / 4) for i in range(20000)))
    cur.execute("select k, s, r from t")
    assert cur.rowcount == 20000
    assert cur.fetchone() == (0, "row 0", 0.0)
    assert cur.fetchmany(2) == [(1, "row 1", 0.25), (2, "row 2", 0.5)]
    rest = list(cur)
    assert len(rest) == 19997 and rest[-1] == (19999, "row 19999", 4999.75)
    assert cur.fetchone() is None


def test_refused_and_broken_connections(server) -> None:
    closed_port = norv_free_port()
    with pytest.raises(norv.OperationalError, match="Can't connect to NORV server on 127.0.0.1"):
        norv.connect("127.0.0.1", closed_port, timeout=5)
    # A listener that never greets: the connection times out instead of waiting for ever.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        with pytest.raises(norv.OperationalError, match="Timed out"):
            norv.connect("127.0.0.1", silent.getsockname()[1], timeout=0.5)
    # A server that closes in the middle of a reply.
    with socket.socket() as fake:
        fake.bind(("127.0.0.1", 0))
        fake.listen(1)

        def serve() -> None:
            peer, _ = fake.accept()
            with peer:
                peer.sendall(framed(b"0:6:1.0.16 for OS/2\n"))
                peer.recv(100)
                peer.sendall(framed(b"-100:\n"))
                peer.recv(100)
                peer.sendall(framed(b"1:1:\n") + framed(b"1:5\n")[:6])  # then closes

        thread = threading.Thread(target=serve)
        thread.start()
        conn = norv.connect("127.0.0.1", fake.getsockname()[1], timeout=5)
        with pytest.raises(norv.OperationalError, match="NORV server has gone away"):
            conn.execute("select a from t")
        thread.join(10)
        assert conn.closed
        with pytest.raises(norv.OperationalError, match="connection was lost"):
            conn.cursor().execute("select a from t")


def framed(payload: bytes) -> bytes:
    return len(payload).to_bytes(4, "little") + payload


def norv_free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
