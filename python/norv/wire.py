"""python/norv/wire.py -- the connection to norvd: settings and their defaults, the TCP socket,
packet framing, the handshake and the parsing of reply packets (docs/protocol.md).

Every wait is bounded by the connection's timeout. A broken connection, a timeout or a reply that
cannot be parsed closes the socket: the stream can no longer be trusted."""

import os
import socket
import struct
import urllib.parse
from typing import List, NamedTuple, Optional, Tuple

from .errors import OperationalError

WIRE_VERSION = 6
DEFAULT_TCP_PORT = 4333
DEFAULT_TIMEOUT = 30.0  # seconds any one wait may take
MAX_PACKET = 32768  # payload bytes

REQ_QUIT = 1
REQ_INIT_DB = 2
REQ_QUERY = 3

GONE_AWAY_TEXT = "NORV server has gone away"
BAD_PACKET_TEXT = "Bad packet received from server"

_LENGTH = struct.Struct("<i")
_READ_SIZE = 262144  # bytes asked of one receive


class Settings(NamedTuple):
    host: str
    port: int
    user: str
    database: Optional[str]
    timeout: float


def default_port() -> int:
    """NORV_TCP_PORT, else the "norv"/"tcp" services entry, else 4333 (as libnorv)."""
    env = os.environ.get("NORV_TCP_PORT")
    if env is not None:
        digits = env.strip()
        sign = -1 if digits.startswith("-") else 1
        digits = digits.lstrip("+-")
        count = 0
        while count < len(digits) and digits[count].isdigit():
            count += 1
        return sign * int(digits[:count]) if count else 0
    try:
        return socket.getservbyname("norv", "tcp")
    except OSError:
        return DEFAULT_TCP_PORT


def settings(
    host: Optional[str] = None,
    port: Optional[int] = None,
    user: Optional[str] = None,
    database: Optional[str] = None,
    timeout: Optional[float] = None,
) -> Settings:
    """The settings of a connection; `host` may be a URL norv://user@host:port/database, whose
    parts the other arguments override. Missing parts take libnorv's defaults: NORV_HOST (else
    "localhost"), NORV_TCP_PORT, USER (else "Norv")."""
    if host is not None and host.startswith("norv://"):
        url = urllib.parse.urlsplit(host)
        host = url.hostname
        port = port if port is not None else url.port
        if user is None and url.username:
            user = urllib.parse.unquote(url.username)
        path = url.path.lstrip("/")
        if database is None and path:
            database = urllib.parse.unquote(path)
    return Settings(
        host=host or os.environ.get("NORV_HOST") or "localhost",
        port=port if port is not None and port > 0 else default_port(),
        user=user if user is not None else os.environ.get("USER", "Norv"),
        database=database,
        timeout=DEFAULT_TIMEOUT if timeout is None else float(timeout),
    )


def leading_int(data: bytes) -> int:
    """The leading decimal integer of a reply line (0 when there is none)."""
    colon = data.find(b":")
    head = data[:colon] if colon >= 0 else data
    try:
        return int(head)
    except ValueError:
        return 0


def error_text(line: bytes) -> str:
    """The text of an error line: after the first ":", one trailing newline removed."""
    colon = line.find(b":")
    if colon < 0:
        return "Unknown NORV error"
    text = line[colon + 1 :]
    if text.endswith(b"\n"):
        text = text[:-1]
    return text.decode("utf-8", "surrogateescape")


def parse_row(payload: bytes) -> List[Optional[bytes]]:
    """The values of one row packet: "<length>:<bytes>" each, "-2:" for NULL; a result row ends
    with "\\n", a field description does not."""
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


class Wire:
    """One TCP connection to norvd, from the greeting on."""

    def __init__(self, config: Settings) -> None:
        self.config = config
        self.buffer = b""
        self.pos = 0
        self.sock: Optional[socket.socket] = None
        where = "%s:%d" % (config.host, config.port)
        try:
            self.sock = socket.create_connection((config.host, config.port), config.timeout)
        except socket.gaierror:
            raise OperationalError("Unknown NORV Server Host (%s)" % config.host) from None
        except socket.timeout:
            raise OperationalError("Timed out connecting to NORV server on %s" % where) from None
        except OSError as err:
            raise OperationalError(
                "Can't connect to NORV server on %s (%s)" % (where, err.strerror or err)
            ) from None
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            self._handshake()
        except BaseException:
            self.close()
            raise
        self.closed = False

    def _handshake(self) -> None:
        greeting = self.packet()
        if leading_int(greeting) == -1:
            raise OperationalError(error_text(greeting))
        parts = greeting.split(b":", 2)
        version = leading_int(parts[1]) if len(parts) > 1 else -1
        if version != WIRE_VERSION:
            raise OperationalError(
                "Protocol mismatch. Server Version = %d Client Version = %d"
                % (version, WIRE_VERSION)
            )
        self.server_version = (
            parts[2].rstrip(b"\n").decode("utf-8", "surrogateescape") if len(parts) > 2 else ""
        )
        self.send(self.config.user.encode("utf-8", "surrogateescape") + b"\n")
        reply = self.packet()
        if leading_int(reply) == -1:
            raise OperationalError(error_text(reply))

    # ---- Packets ----

    def fail(self, text: str) -> OperationalError:
        """Closes the socket and returns the error to raise."""
        self.close()
        return OperationalError(text)

    def send(self, payload: bytes) -> None:
        """Sends one packet."""
        self.send_framed(_LENGTH.pack(len(payload)) + payload)

    def send_framed(self, data: bytes) -> None:
        """Sends bytes that already hold whole packets."""
        if self.sock is None:
            raise OperationalError(GONE_AWAY_TEXT)
        try:
            self.sock.sendall(data)
        except socket.timeout:
            raise self.fail("Timed out sending to the NORV server") from None
        except OSError:
            raise self.fail(GONE_AWAY_TEXT) from None

    def _fill(self) -> None:
        if self.sock is None:
            raise OperationalError(GONE_AWAY_TEXT)
        try:
            chunk = self.sock.recv(_READ_SIZE)
        except socket.timeout:
            raise self.fail(
                "Timed out after %g s waiting for the NORV server" % self.config.timeout
            ) from None
        except OSError:
            raise self.fail(GONE_AWAY_TEXT) from None
        if not chunk:
            raise self.fail(GONE_AWAY_TEXT)
        self.buffer = self.buffer[self.pos :] + chunk
        self.pos = 0

    def packet(self) -> bytes:
        """The next packet's payload."""
        while True:
            buffer, pos = self.buffer, self.pos
            if len(buffer) - pos >= 4:
                (length,) = _LENGTH.unpack_from(buffer, pos)
                if length < 1 or length > MAX_PACKET:
                    raise self.fail(BAD_PACKET_TEXT)
                end = pos + 4 + length
                if end <= len(buffer):
                    self.pos = end
                    return buffer[pos + 4 : end]
            self._fill()

    def rows(self, expected: int) -> Tuple[List[List[Optional[bytes]]], Optional[str]]:
        """Row packets up to the end line, each of `expected` values; or the rows so far and
        the text of an error line that ended them."""
        rows: List[List[Optional[bytes]]] = []
        append = rows.append
        packet = self.packet
        while True:
            line = packet()
            if line == b"-100:\n":
                return rows, None
            if line.startswith(b"-1:"):
                return rows, error_text(line)
            try:
                values = parse_row(line)
            except ValueError:
                raise self.fail(BAD_PACKET_TEXT) from None
            if len(values) != expected:
                raise self.fail(BAD_PACKET_TEXT)
            append(values)

    def close(self) -> None:
        self.closed = True
        if self.sock is not None:
            try:
                self.sock.close()
            finally:
                self.sock = None

    def quit(self) -> None:
        """Tells the server Quit (no reply comes) and closes."""
        if self.sock is not None:
            try:
                self.sock.sendall(_LENGTH.pack(3) + b"1:\n")
            except OSError:
                pass
        self.close()
