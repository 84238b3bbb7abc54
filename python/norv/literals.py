"""python/norv/literals.py -- statements with parameters: each value written as a literal of its
kind, by the rules libnorv's placeholder call follows (docs/protocol.md, "Literals").

The scan follows the server's lexer: "'" starts a text literal that runs to the next "'" not taken
by a backslash, and "#" outside a literal starts a comment that runs to the end of the line.
Placeholders there are the statement's own. A statement with an unterminated literal is refused.
Placeholders are "?" (values from a sequence) or ":name" (values from a mapping)."""

import datetime
import functools
import math
import re
from typing import Any, List, Mapping, Optional, Sequence, Tuple, Union

from .errors import DataError, ProgrammingError

INT_LOWEST = -2147483648
INT_HIGHEST = 2147483647
MAX_STATEMENT = 32765  # bytes of one statement: a packet less "3:" and "\n"

Params = Union[Sequence[Any], Mapping[str, Any], None]

# One step of the scan: a text literal, an unterminated one, a comment, a placeholder, or a run
# of anything else.
_TOKEN = re.compile(
    rb"'(?:[^'\\]|\\.)*'|(?P<open>')|#[^\n]*|(?P<q>\?)|:(?P<name>[A-Za-z_][A-Za-z0-9_]*)"
    rb"|[^'#?:]+|:",
    re.S,
)
_WORD = frozenset(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.'")
_QUOTE = ord("'")


def escape_text(value: Union[str, bytes]) -> bytes:
    """The text literal of `value`: in quotes, "'" and "\\" after a backslash, newline, carriage
    return, tab and backspace as \\n, \\r, \\t, \\b. Text is encoded as UTF-8 with
    surrogateescape, so text decoded from the server writes back the same bytes."""
    data = value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)
    if b"\0" in data:
        raise DataError("A text value cannot hold a NUL byte")
    data = (
        data.replace(b"\\", b"\\\\")
        .replace(b"'", b"\\'")
        .replace(b"\n", b"\\n")
        .replace(b"\r", b"\\r")
        .replace(b"\t", b"\\t")
        .replace(b"\b", b"\\b")
    )
    return b"'" + data + b"'"


def real_literal(value: float) -> bytes:
    """A REAL literal that reads back as exactly `value`: the fewest of 15, 16 or 17 significant
    digits that do, always with a "."; the infinities as 1.0e+999 and -1.0e+999."""
    if math.isnan(value):
        raise DataError("A REAL value cannot be NaN")
    if math.isinf(value):
        return b"-1.0e+999" if value < 0 else b"1.0e+999"
    for digits in (15, 16, 17):
        text = "%.*g" % (digits, value)
        if float(text) == value:
            break
    mantissa, e, exponent = text.partition("e")
    if "." not in mantissa:
        mantissa += ".0"
    return (mantissa + e + exponent).encode("ascii")


def literal(value: Any) -> bytes:
    """The literal of one parameter value."""
    if value is None:
        return b"NULL"
    if isinstance(value, (str, bytes, bytearray, memoryview)):
        return escape_text(value)
    if isinstance(value, int):
        if not INT_LOWEST <= value <= INT_HIGHEST:
            raise DataError("INT value %d is out of range" % value)
        return b"%d" % value
    if isinstance(value, float):
        return real_literal(value)
    if isinstance(value, (datetime.date, datetime.time)):
        return escape_text(str(value))  # no date type: dates travel as text
    raise ProgrammingError("Cannot write a value of type %s" % type(value).__name__)


class Template:
    """A statement split at its placeholders, ready to take one set of parameters after
    another. `pieces` holds the statement's own bytes around the placeholders; `slots` holds,
    per placeholder, its name (None for "?") and the statement bytes next to it."""

    def __init__(self, text: bytes, named: bool) -> None:
        self.named = named
        self.pieces: List[bytes] = []
        self.slots: List[Tuple[Optional[str], int, int]] = []  # name, byte before, byte after
        current: List[bytes] = []
        for match in _TOKEN.finditer(text):
            if match.group("open") is not None:
                raise ProgrammingError("Unterminated quoted literal in the statement")
            name = match.group("name")
            if match.group("q") is None and (name is None or not named):
                current.append(match.group())
                continue
            if name is None and named:
                raise ProgrammingError("A '?' placeholder needs a sequence of parameters")
            if name is not None and not named:
                current.append(match.group())
                continue
            piece = b"".join(current)
            current = []
            end = match.end()
            before = piece[-1] if piece else (-1 if self.slots else 0)  # -1: the literal before
            after = text[end] if end < len(text) else 0
            self.pieces.append(piece)
            self.slots.append((name.decode("ascii") if name else None, before, after))
        self.pieces.append(b"".join(current))

    def render(self, params: Params) -> bytes:
        """The statement with the literals of `params` in place."""
        slots = self.slots
        if self.named:
            if not isinstance(params, Mapping):
                raise ProgrammingError("Named placeholders need a mapping of parameters")
            try:
                values = [params[name] for name, _, _ in slots]  # type: ignore[index]
            except KeyError as missing:
                raise ProgrammingError("No parameter named %s" % missing) from None
        else:
            if params is None or isinstance(params, (Mapping, str, bytes)):
                raise ProgrammingError("'?' placeholders need a sequence of parameters")
            values = list(params)
            if len(values) != len(slots):
                raise ProgrammingError(
                    "The statement has %d placeholders but %d values were given"
                    % (len(slots), len(values))
                )
        pieces = self.pieces
        out: List[bytes] = [pieces[0]]
        previous = 0
        for idx, value in enumerate(values):
            lit = literal(value)
            _, before, after = slots[idx]
            if before < 0:
                before = previous
            if lit[0] == _QUOTE:
                if before == _QUOTE:
                    out.append(b" ")
                out.append(lit)
                if after == _QUOTE:
                    out.append(b" ")
            else:
                if before in _WORD:
                    out.append(b" ")
                out.append(lit)
                if after in _WORD:
                    out.append(b" ")
            out.append(pieces[idx + 1])
            previous = lit[-1] if not pieces[idx + 1] else pieces[idx + 1][-1]
        return _checked(b"".join(out))


@functools.lru_cache(maxsize=128)
def template(sql: Union[str, bytes], named: bool) -> Template:
    """The template of a statement (kept for statements used again)."""
    text = sql.encode("utf-8", "surrogateescape") if isinstance(sql, str) else bytes(sql)
    return Template(text, named)


def format_query(sql: Union[str, bytes], params: Params = None) -> bytes:
    """`sql` with its placeholders replaced by the literals of `params`, as the bytes to send.
    Without parameters the statement is sent as it is."""
    if params is None:
        text = sql.encode("utf-8", "surrogateescape") if isinstance(sql, str) else bytes(sql)
        return _checked(text)
    return template(sql, isinstance(params, Mapping)).render(params)


def _checked(statement: bytes) -> bytes:
    if len(statement) > MAX_STATEMENT:
        raise ProgrammingError("Query too long for one packet")
    return statement
