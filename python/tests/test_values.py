"""python/tests/test_values.py -- values through the driver and back: every type and NULL,
hostile text, REAL edge values, the refusals, and an injection attempt that stays a value."""

import math

import pytest

import norv

HOSTILE = [
    "It's", "back\\slash\\", "?#'\\'", "two\nlines\r\t\b", "x'); drop table t #",
    "caf\u00e9 \u2603", "\udcff\udc80 raw bytes", "x" * 200, "",
]
REALS = [0.1, -0.0, 5.0, 1e300, -2.5e-300, 5e-324, 1.7976931348623157e308, math.inf, -math.inf,
         0.30000000000000004, 123456789012345678.0]


def test_every_kind_round_trips(conn: norv.Connection) -> None:
    cur = conn.cursor()
    cur.execute("create table t (k int, s char(200), r real)")
    rows = [(i, HOSTILE[i % len(HOSTILE)], REALS[i % len(REALS)]) for i in range(11)]
    rows.append((-2147483648, None, None))
    rows.append((2147483647, "", 0.0))
    for row in rows:
        cur.execute("insert into t values (?, ?, ?) # ? '", row)
    cur.execute("select k, s, r from t")
    back = cur.fetchall()
    assert cur.rowcount == len(rows)
    assert [d[:2] for d in cur.description] == [("k", 1), ("s", 2), ("r", 3)]
    assert cur.description[0][1] == norv.NUMBER and cur.description[1][1] == norv.STRING
    for got, want in zip(back, rows):
        assert got[:2] == want[:2]
        if want[2] is None or math.isinf(want[2]):
            assert got[2] == want[2]
        else:  # the server writes 16 significant digits
            assert got[2] == float("%.16g" % want[2])
            assert math.copysign(1, got[2]) == math.copysign(1, want[2])
    assert type(back[0][0]) is int and type(back[0][2]) is float and type(back[0][1]) is str


def test_long_text_near_the_packet_limit(conn: norv.Connection) -> None:
    cur = conn.cursor()
    cur.execute("create table t (s char(30000))")
    text = ("It's a \\ #?\n" * 2000)[:24000]  # a quarter longer once escaped
    statement = norv.format_query("insert into t values (?)", [text])
    assert len(statement) <= 32765
    cur.execute("insert into t values (?)", [text])
    cur.execute("select s from t")
    assert cur.fetchall() == [(text,)]


def test_named_parameters_and_injection(conn: norv.Connection) -> None:
    cur = conn.cursor()
    cur.execute("create table t (k int, s char(40))")
    cur.execute("insert into t values (:k, :s)", {"k": 1, "s": "safe"})
    evil = "nobody' or s = 'safe"
    cur.execute("select k from t where s = :s", {"s": evil})
    assert cur.fetchall() == []
    cur.execute("insert into t values (?, ?)", (2, evil))
    cur.execute("select k, s from t where s = ?", [evil])
    assert cur.fetchall() == [(2, evil)]


@pytest.mark.parametrize(
    "params, error, text",
    [
        ((2147483648,), norv.DataError, "INT value 2147483648 is out of range"),
        ((-2147483649,), norv.DataError, "INT value -2147483649 is out of range"),
        ((math.nan,), norv.DataError, "A REAL value cannot be NaN"),
        (("a\0b",), norv.DataError, "A text value cannot hold a NUL byte"),
        ((1, 2), norv.ProgrammingError, "The statement has 1 placeholders but 2 values were given"),
        ((), norv.ProgrammingError, "The statement has 1 placeholders but 0 values were given"),
        ((object(),), norv.ProgrammingError, "Cannot write a value of type object"),
        (("x" * 40000,), norv.ProgrammingError, "Query too long for one packet"),
    ],
)
def test_refused_values_send_nothing(conn: norv.Connection, params, error, text) -> None:
    cur = conn.cursor()
    cur.execute("create table t (k char(10))")
    with pytest.raises(error) as caught:
        cur.execute("insert into t values (?)", params)
    assert str(caught.value) == text
    cur.execute("select k from t")
    assert cur.fetchall() == []
    with pytest.raises(norv.ProgrammingError, match="Unterminated quoted literal"):
        cur.execute("select k from t where k = 'x ?", (1,))


@pytest.mark.parametrize(
    "sql, params, statement",
    [
        ("v=a?", [1], b"v=a 1"),
        ("v=-?", [5], b"v=-5"),
        ("v=?e", [1.0], b"v=1.0 e"),
        ("v=''?", ["a"], b"v='' 'a'"),
        ("v=??", [1, "b"], b"v=1'b'"),
        ("v='?\\'?' and w=? # ?\n", [7], b"v='?\\'?' and w=7 # ?\n"),
        ("v='It''?' and w=?", [3], b"v='It''?' and w=3"),
        ("# '?\nv = :x", {"x": -0.0}, b"# '?\nv = -0.0"),
        ("v = ?", [float("inf")], b"v = 1.0e+999"),
    ],
)
def test_placeholders_become_single_literals(sql, params, statement) -> None:
    assert norv.format_query(sql, params) == statement
