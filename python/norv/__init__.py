"""python/norv/__init__.py -- norv, a DB-API 2.0 driver for the Norv database server, in pure
Python.

    import norv
    with norv.connect("norv://me@localhost:4333/test") as conn:
        cur = conn.cursor()
        cur.execute("insert into t values (?, ?)", (1, "It's"))
        cur.execute("select a, b from t where a = :a", {"a": 1})
        print(cur.fetchall())
"""

import datetime
import time
from typing import Any

from .dbapi import Connection, Cursor, connect
from .errors import (
    DatabaseError,
    DataError,
    Error,
    IntegrityError,
    InterfaceError,
    InternalError,
    NotSupportedError,
    OperationalError,
    ProgrammingError,
    Warning,
)
from .literals import escape_text, format_query

apilevel = "2.0"
threadsafety = 1  # threads may share the module, not connections
paramstyle = "qmark"  # ":name" with a mapping works as well

__all__ = [
    "apilevel", "threadsafety", "paramstyle", "connect", "Connection", "Cursor",
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
    "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError",
    "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks",
    "Binary", "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "escape_text", "format_query",
]

# Constructors. norvd stores no dates: they are passed as text (str() of the value).
Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime


def DateFromTicks(ticks: float) -> datetime.date:
    return Date(*time.localtime(ticks)[:3])


def TimeFromTicks(ticks: float) -> datetime.time:
    return Time(*time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks: float) -> datetime.datetime:
    return Timestamp(*time.localtime(ticks)[:6])


Binary = bytes


class _TypeSet(frozenset):
    """A type object: equal to each field type code it stands for."""

    def __eq__(self, other: Any) -> bool:
        if isinstance(other, int):
            return other in self
        return frozenset.__eq__(self, other)

    def __ne__(self, other: Any) -> bool:
        return not self.__eq__(other)

    __hash__ = frozenset.__hash__


STRING = _TypeSet({2})
BINARY = _TypeSet({2})
NUMBER = _TypeSet({1, 3})
DATETIME = _TypeSet()
ROWID = _TypeSet()
