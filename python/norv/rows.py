"""python/norv/rows.py -- turning the row packets of a SELECT into tuples of Python values, all
rows at once.

The rows arrive as one run of packets: a 4-byte length (least significant byte first, at most
32768, so its two high bytes are zero) and "<length>:<bytes>" per value ("-2:" for NULL), then
"\\n". A text value never holds a NUL byte, so the only zero bytes of the run are those of the
length prefixes. Once the field descriptions are known, one regular expression made for the row's
shape -- each value matched with exactly the length it announces -- splits every row at C speed,
and each column is converted with one call per value. Rows too wide for such an expression, of a
type it does not know, or that it does not match go through parse_row one by one."""

import functools
import gc
import itertools
import operator
import re
from typing import Any, Callable, List, Optional, Sequence, Tuple

TYPE_INT = 1
TYPE_CHAR = 2
TYPE_REAL = 3

INT_TEXT_MAX = 11  # bytes of the longest INT text, "-2147483648"
REAL_TEXT_MAX = 24  # bytes of the longest "%.16g" text
WIDEST_PATTERN = 255  # widest value matched by the expression; wider rows go one by one

_NULL = b"-2:"
_CONTENT = operator.itemgetter(2)


def parse_row(payload: bytes) -> List[Optional[bytes]]:
    """The values of one row packet; a result row ends with "\\n", a field description does
    not. ValueError when the packet is malformed."""
    values: List[Optional[bytes]] = []
    append = values.append
    find = payload.find
    pos = 0
    end = len(payload)
    if end > 0 and payload[end - 1] == 10:
        end -= 1
    while pos < end:
        colon = find(b":", pos, end)
        if colon < 0:
            raise ValueError("value without its length")
        length = int(payload[pos:colon])
        pos = colon + 1
        if length == -2:
            append(None)
            continue
        if length < 0 or pos + length > end:
            raise ValueError("value past the packet")
        append(payload[pos : pos + length])
        pos += length
    return values


def packets(region: bytes) -> List[bytes]:
    """The payloads of the whole packets in `region`. ValueError for a truncated one."""
    out = []
    pos = 0
    while pos < len(region):
        length = int.from_bytes(region[pos : pos + 4], "little")
        end = pos + 4 + length
        if length < 1 or end > len(region):
            raise ValueError("truncated packet")
        out.append(region[pos + 4 : end])
        pos = end
    return out


def _widest(type_code: int, width: int) -> int:
    if type_code == TYPE_INT:
        return INT_TEXT_MAX
    if type_code == TYPE_REAL:
        return REAL_TEXT_MAX
    return width if type_code == TYPE_CHAR else WIDEST_PATTERN + 1


@functools.lru_cache(maxsize=64)
def _row_pattern(widths: Tuple[int, ...]) -> "re.Pattern[bytes]":
    def value(widest: int) -> bytes:
        lengths = [b"%d:[^\\0]{%d}" % (n, n) if n else b"0:" for n in range(widest + 1)]
        return b"(-2:|" + b"|".join(lengths) + b")"

    return re.compile(
        rb"[\s\S]{2}\0\0" + b"".join(value(w) for w in widths) + rb"\n(?=[\s\S]{2}\0\0|\Z)"
    )


def _decode_text(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


_CONVERTERS = {TYPE_INT: int, TYPE_REAL: float}


def _column(values: Sequence[bytes], type_code: int) -> List[Any]:
    convert: Callable[[bytes], Any] = _CONVERTERS.get(type_code, _decode_text)
    if _NULL in values:
        return [None if v == _NULL else convert(v[v.index(b":") + 1 :]) for v in values]
    contents = map(_CONTENT, map(bytes.partition, values, itertools.repeat(b":")))
    if convert is _decode_text:
        return list(map(bytes.decode, contents, itertools.repeat("utf-8"),
                        itertools.repeat("surrogateescape")))
    return list(map(convert, contents))


def decode_rows(region: bytes, types: Sequence[Tuple[int, int]]) -> List[Tuple[Any, ...]]:
    """The rows held by the packets of `region`, for fields of the given (type, width). A value
    of an unknown type comes back as text. ValueError when a row does not have that shape."""
    if not region:
        return []
    collecting = gc.isenabled()
    gc.disable()  # millions of new objects, none of them in a cycle
    try:
        widths = tuple(_widest(t, w) for t, w in types)
        if max(widths) > WIDEST_PATTERN:
            return _decode_one_by_one(region, types)
        found = _row_pattern(widths).findall(region)
        if len(found) != region.count(b"\0\0"):  # a value wider than its field's width
            return _decode_one_by_one(region, types)
        if len(types) == 1:
            return [(v,) for v in _column(found, types[0][0])]
        columns = [_column(col, t) for col, (t, _) in zip(zip(*found), types)]
        return list(zip(*columns))
    finally:
        if collecting:
            gc.enable()


def _decode_one_by_one(region: bytes, types: Sequence[Tuple[int, int]]) -> List[Tuple[Any, ...]]:
    converters = [_CONVERTERS.get(t, _decode_text) for t, _ in types]
    rows = []
    for payload in packets(region):
        values = parse_row(payload)
        if len(values) != len(converters):
            raise ValueError("a row does not have the shape of the fields")
        rows.append(tuple([None if v is None else c(v) for c, v in zip(converters, values)]))
    return rows
