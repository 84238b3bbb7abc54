"""python/norv/dbapi.py -- connections and cursors of the DB-API 2.0 interface.

A SELECT's whole answer is read when it is executed: its rows, then one description per field.
Values come back by the field's type: INT as int, REAL as float (the 16 digits the server
writes), CHAR as str decoded from UTF-8 with surrogateescape, NULL as None. norvd has no
transactions: commit does nothing and rollback raises NotSupportedError."""

from typing import Any, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple

from . import errors
from .errors import (
    DatabaseError,
    InterfaceError,
    NotSupportedError,
    OperationalError,
    ProgrammingError,
    server_error,
)
from .literals import Params, Template, format_query, template
from .rows import decode_rows, parse_row
from .wire import (
    BAD_PACKET_TEXT,
    REQ_CANCEL,
    REQ_CANCEL_KEY,
    REQ_INIT_DB,
    REQ_QUERY,
    Settings,
    Wire,
    error_text,
    leading_int,
    settings,
)

DESC_VALUES = 6  # values of one field-description row

# Bytes of statements sent ahead in executemany before the replies of the batch before are read;
# two batches in flight stay well inside the sockets' buffers, so neither end blocks the other.
PIPELINE_BATCH = 16384

Row = Tuple[Any, ...]
Description = Tuple[str, int, None, int, None, None, bool]


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


class _Result:
    """What one statement answered: rows and descriptions (None for a statement without rows)."""

    __slots__ = ("rows", "description")

    def __init__(self, rows: Optional[List[Row]], description: Optional[List[Description]]):
        self.rows = rows
        self.description = description


class Connection:
    """One connection to norvd (see norv.connect)."""

    Warning = errors.Warning
    Error = errors.Error
    InterfaceError = errors.InterfaceError
    DatabaseError = errors.DatabaseError
    DataError = errors.DataError
    OperationalError = errors.OperationalError
    IntegrityError = errors.IntegrityError
    InternalError = errors.InternalError
    ProgrammingError = errors.ProgrammingError
    NotSupportedError = errors.NotSupportedError

    def __init__(self, config: Settings) -> None:
        self._wire: Optional[Wire] = Wire(config)
        self.server_version: str = self._wire.server_version
        self.database: Optional[str] = None
        if config.database is not None:
            try:
                self.select_db(config.database)
            except BaseException:
                self._wire.close()
                raise

    # ---- DB-API ----

    def close(self) -> None:
        """Tells the server Quit and closes; closing again does nothing."""
        if self._wire is not None:
            self._wire.quit()
            self._wire = None

    def commit(self) -> None:
        """Nothing to do: every statement takes effect when it runs."""
        self._live()

    def rollback(self) -> None:
        raise NotSupportedError("norvd has no transactions; nothing can be rolled back")

    def cursor(self) -> "Cursor":
        self._live()
        return Cursor(self)

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # ---- Beyond DB-API ----

    @property
    def closed(self) -> bool:
        return self._wire is None or self._wire.closed

    def select_db(self, database: str) -> None:
        """Makes `database` the connection's database (a refusal keeps the earlier one)."""
        wire = self._live()
        wire.send(b"%d:" % REQ_INIT_DB + database.encode("utf-8", "surrogateescape") + b"\n")
        reply = wire.packet()
        if leading_int(reply) == -1:
            raise server_error(error_text(reply))
        self.database = database

    def execute(self, sql: str, params: Params = None) -> "Cursor":
        """A new cursor that has executed `sql`."""
        return self.cursor().execute(sql, params)

    def enable_cancel(self) -> None:
        """Fetches the connection's cancel key, which cancel() needs (one request and its reply,
        made once). NotSupportedError for a server without the feature; the connection stays
        usable either way."""
        wire = self._live()
        if wire.cancel_key is not None:
            return
        wire.send(b"%d:" % REQ_CANCEL_KEY)
        reply = wire.packet()
        colon = reply.find(b":")
        key = reply[colon + 1 :].rstrip(b"\r\n") if colon >= 0 else b""
        if leading_int(reply) != 1 or not key:
            raise NotSupportedError("The server cannot cancel statements")
        wire.cancel_key = key

    def cancel(self) -> None:
        """Asks the server to stop the statement this connection runs now (the one sent last);
        meant for another thread while this one waits for the reply. The request goes over a
        second connection with the same settings and password source. Returning says that the
        server took it, not that a statement stopped: a stopped one raises OperationalError
        "Statement cancelled" in its own thread, one that has ended is not touched. Raises
        InterfaceError before enable_cancel() has succeeded, OperationalError when the second
        connection fails."""
        wire = self._wire
        if wire is None or wire.cancel_key is None:
            raise InterfaceError("Cancel is not enabled on this connection")
        request = b"%d:%s %d\n" % (REQ_CANCEL, wire.cancel_key, wire.queries_sent)
        second = Wire(wire.config)
        try:
            second.send(request)
            reply = second.packet()
        finally:
            second.quit()
        if leading_int(reply) == -1:
            raise server_error(error_text(reply))

    # ---- Inside the package ----

    def _live(self) -> Wire:
        if self._wire is None:
            raise InterfaceError("The connection is closed")
        if self._wire.closed:
            raise OperationalError("The connection was lost")
        return self._wire

    def _read_reply(self) -> _Result:
        """Reads the reply of one statement; raises the server's error."""
        wire = self._live()
        line = wire.packet()
        status = leading_int(line)
        if status == -1:
            raise server_error(error_text(line))
        colon = line.find(b":")
        fields = leading_int(line[colon + 1 :]) if colon >= 0 else 0
        if fields <= 0:
            return _Result(None, None)
        region, desc_packets, failure = wire.select_reply()
        if failure is not None:
            raise server_error(failure)
        try:
            descs = [parse_row(p) for p in desc_packets]
        except ValueError:
            raise wire.fail(BAD_PACKET_TEXT) from None
        if len(descs) != fields or any(len(d) != DESC_VALUES or None in d for d in descs):
            raise wire.fail(BAD_PACKET_TEXT)
        description: List[Description] = []
        types: List[Tuple[int, int]] = []
        for _table, name, type_code, length, not_null, _key in descs:
            code, width = leading_int(type_code), leading_int(length)  # type: ignore[arg-type]
            description.append((_text(name), code, None, width, None, None,  # type: ignore[arg-type]
                                not_null != b"Y"))
            types.append((code, width))
        try:
            rows = decode_rows(region, types)
        except ValueError:
            raise wire.fail(BAD_PACKET_TEXT) from None
        return _Result(rows, description)

    def _run(self, statement: bytes) -> _Result:
        wire = self._live()
        wire.queries_sent += 1  # before it leaves: a cancel sent while it runs names it
        wire.send(b"%d:" % REQ_QUERY + statement + b"\n")
        return self._read_reply()


class Cursor:
    """Runs statements on its connection and walks their rows."""

    arraysize: int = 1

    def __init__(self, connection: Connection) -> None:
        self.connection = connection
        self.description: Optional[List[Description]] = None
        self.rowcount: int = -1
        self.lastrowid = None
        self._rows: List[Row] = []
        self._next = 0
        self._closed = False

    def _conn(self) -> Connection:
        if self._closed:
            raise InterfaceError("The cursor is closed")
        return self.connection

    def _take(self, result: _Result) -> None:
        self.description = result.description
        self._rows = result.rows if result.rows is not None else []
        self._next = 0
        self.rowcount = len(self._rows) if result.rows is not None else -1

    def _forget(self) -> None:
        self.description = None
        self._rows = []
        self._next = 0
        self.rowcount = -1

    def execute(self, sql: str, params: Params = None) -> "Cursor":
        """Runs one statement; parameters fill its "?" (a sequence) or ":name" (a mapping)."""
        conn = self._conn()
        self._forget()
        self._take(conn._run(format_query(sql, params)))
        return self

    def executemany(self, sql: str, seq_of_params: Iterable[Params]) -> None:
        """Runs the statement once per set of parameters, sending statements ahead of their
        replies. The first failure is raised once every statement sent has been answered, with
        its 0-based position in `index`; the statements after it were sent and ran."""
        conn = self._conn()
        self._forget()
        wire = conn._live()
        named: Optional[bool] = None
        tpl: Optional[Template] = None
        batch: List[bytes] = []
        batch_bytes = 0
        in_flight = 0  # statements sent whose replies are unread
        sent = 0
        first: Optional[Tuple[int, DatabaseError]] = None
        stopped: Optional[Tuple[int, Exception]] = None

        def read(count: int) -> None:
            nonlocal first, in_flight
            for _ in range(count):
                index = sent - in_flight
                in_flight -= 1
                try:
                    conn._read_reply()
                except DatabaseError as err:
                    if wire.closed:
                        raise
                    if first is None:
                        first = (index, err)

        def flush() -> None:
            nonlocal batch, batch_bytes, in_flight, sent
            if not batch:
                return
            earlier = in_flight
            wire.queries_sent += len(batch)  # counted before they leave, as in _run
            wire.send_framed(b"".join(batch))
            in_flight += len(batch)
            sent += len(batch)
            batch, batch_bytes = [], 0
            read(earlier)

        for index, params in enumerate(seq_of_params):
            try:
                if tpl is None or named != isinstance(params, Mapping):
                    named = isinstance(params, Mapping)
                    tpl = template(sql, named)
                statement = tpl.render(params)
            except Exception as err:  # a value refused: nothing more is sent
                stopped = (index, err)
                break
            payload = b"%d:" % REQ_QUERY + statement + b"\n"
            batch.append(len(payload).to_bytes(4, "little") + payload)
            batch_bytes += len(payload) + 4
            if batch_bytes >= PIPELINE_BATCH:
                flush()
        flush()
        read(in_flight)
        failure = first if first is not None else stopped
        if stopped is not None and first is not None and stopped[0] < first[0]:
            failure = stopped
        if failure is not None:
            index, err = failure
            err.index = index  # type: ignore[attr-defined]
            if hasattr(err, "add_note"):
                err.add_note("executemany: parameter set %d failed" % index)
            raise err

    def fetchone(self) -> Optional[Row]:
        self._conn()
        if self.description is None:
            raise ProgrammingError("The last statement returned no rows")
        if self._next >= len(self._rows):
            return None
        row = self._rows[self._next]
        self._next += 1
        return row

    def fetchmany(self, size: Optional[int] = None) -> List[Row]:
        self._conn()
        if self.description is None:
            raise ProgrammingError("The last statement returned no rows")
        count = self.arraysize if size is None else size
        rows = self._rows[self._next : self._next + count]
        self._next += len(rows)
        return rows

    def fetchall(self) -> List[Row]:
        self._conn()
        if self.description is None:
            raise ProgrammingError("The last statement returned no rows")
        rows = self._rows[self._next :]
        self._next = len(self._rows)
        return rows

    def __iter__(self) -> Iterator[Row]:
        return self

    def __next__(self) -> Row:
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def close(self) -> None:
        self._closed = True
        self._rows = []

    def callproc(self, procname: str, parameters: Sequence[Any] = ()) -> None:
        raise NotSupportedError("norvd has no stored procedures")

    def nextset(self) -> None:
        raise NotSupportedError("norvd answers one result per statement")

    def setinputsizes(self, sizes: Any) -> None:
        pass

    def setoutputsize(self, size: Any, column: Optional[int] = None) -> None:
        pass

    def __enter__(self) -> "Cursor":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def connect(
    host: Optional[str] = None,
    port: Optional[int] = None,
    user: Optional[str] = None,
    database: Optional[str] = None,
    timeout: Optional[float] = None,
    password: Optional[str] = None,
    tls: Optional[str] = None,
    tls_ca: Optional[str] = None,
) -> Connection:
    """Connects to norvd. `host` may be a URL norv://user:password@host:port/database; missing
    parts take libnorv's defaults (NORV_HOST or "localhost", NORV_TCP_PORT or 4333, USER or
    "Norv"), and `timeout` (seconds, 30 by default) bounds every wait.

    Without `password`, NORV_PASSWORD or the matching "host:port:user:password" line of
    ~/.norvpass (mode 0600) is used; the password never crosses the wire (SCRAM-SHA-256), and
    the server must prove it knows the user's verifier. `tls` ("require", or "verify-full":
    the certificate checked against the CA file `tls_ca` and the host name; NORV_TLS and
    NORV_TLS_CA when not given) connects with TLS, to NORV_TLS_PORT when no port is given."""
    return Connection(settings(host, port, user, database, timeout, password, tls, tls_ca))
