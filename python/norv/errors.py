"""python/norv/errors.py -- the DB-API exception classes and the mapping of norvd's error lines
onto them. The server's text is kept as the exception's message, byte for byte."""

from typing import Tuple, Type


class Warning(Exception):  # noqa: A001 - the name DB-API prescribes
    """Important warnings; norvd sends none, so this is never raised."""


class Error(Exception):
    """Base of every error this package raises."""


class InterfaceError(Error):
    """Misuse of the driver itself: a closed connection or cursor, nothing to fetch."""


class DatabaseError(Error):
    """An error reported by or about the database."""


class DataError(DatabaseError):
    """A value that cannot be written or stored: out of range, NaN, NUL, too long."""


class OperationalError(DatabaseError):
    """The connection or the server failed: refused, broken, timed out, out of resources."""


class IntegrityError(DatabaseError):
    """A key or NOT NULL rule refused the change."""


class InternalError(DatabaseError):
    """The server's data is inconsistent."""


class ProgrammingError(DatabaseError):
    """The statement is wrong: syntax, unknown names, wrong number of parameters, rights."""


class NotSupportedError(DatabaseError):
    """A DB-API feature norvd does not have (transactions, stored procedures)."""


# Beginnings of norvd's error texts and the class each one becomes; the first match wins and
# anything else is an OperationalError.
_SERVER_ERRORS: Tuple[Tuple[str, Type[DatabaseError]], ...] = (
    ("Non unique key value", IntegrityError),
    ("Key file names row", InternalError),
    ("Value for field", DataError),
    ("Literal value for", DataError),
    ("Bad type for comparison", DataError),
    ("Can't perform LIKE", DataError),
    ("parse error", ProgrammingError),
    ("Unknown field", ProgrammingError),
    ("Unknown table", ProgrammingError),
    ("Unknown database", ProgrammingError),
    ("Unknown command", ProgrammingError),
    ("No Database Selected", ProgrammingError),
    ("No Table Selected", ProgrammingError),
    ("No value specified", ProgrammingError),
    ("No table in query", ProgrammingError),
    ("More values than fields", ProgrammingError),
    ("Duplicate field name", ProgrammingError),
    ("Nonunique", ProgrammingError),
    ("Unqualified field", ProgrammingError),
    ("Identifier name", ProgrammingError),
    ("Table name", ProgrammingError),
    ("Table alias name", ProgrammingError),
    ("Too many", ProgrammingError),
    ("Can't have multiple primary keys", ProgrammingError),
    ("Access Denied", ProgrammingError),
    ("Access to database denied", ProgrammingError),
    ("Permission denied", ProgrammingError),
)


def server_error(text: str) -> DatabaseError:
    """The exception for one of norvd's error texts."""
    for start, cls in _SERVER_ERRORS:
        if text.startswith(start):
            return cls(text)
    if text.startswith("Field ") and ("cannot be null" in text or "not unique" in text):
        return IntegrityError(text) if "cannot be null" in text else ProgrammingError(text)
    return OperationalError(text)
