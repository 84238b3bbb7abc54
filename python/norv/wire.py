"""python/norv/wire.py -- the connection to norvd: settings and their defaults, the TCP socket (with
TLS when asked: tls.py), packet framing, the handshake (with a password: scram.py, passfile.py)
and the parsing of reply packets (docs/protocol.md).

Every wait is bounded by the connection's timeout. A broken connection, a timeout or a reply that
cannot be parsed closes the socket: the stream can no longer be trusted."""

import os
import socket
import struct
import urllib.parse
from typing import List, NamedTuple, Optional, Tuple

from .errors import OperationalError
from .passfile import find_password
from .rows import packets
from .scram import SIGNATURE_MISMATCH_TEXT, ScramExchange
from .tls import chosen_ca, chosen_mode, chosen_port, start_tls

WIRE_VERSION = 6
DEFAULT_TCP_PORT = 4333
DEFAULT_TIMEOUT = 30.0  # seconds any one wait may take
MAX_PACKET = 32768  # payload bytes

REQ_QUIT = 1
REQ_INIT_DB = 2
REQ_QUERY = 3
REQ_CANCEL_KEY = 64
REQ_CANCEL = 65

GONE_AWAY_TEXT = "NORV server has gone away"
BAD_PACKET_TEXT = "Bad packet received from server"

_LENGTH = struct.Struct("<i")
_END_PACKET = b"\x06\x00\x00\x00-100:\n"  # an end line with its length
_ERROR_START = b"\x00\x00-1:"  # the high length bytes and the start of an error line
_READ_SIZE = 262144  # bytes asked of one receive


class Settings(NamedTuple):
    host: str
    port: int
    user: str
    database: Optional[str]
    timeout: float
    password: Optional[str] = None  # None: NORV_PASSWORD, else ~/.norvpass
    tls: Optional[str] = None  # None (plain), "require" or "verify-full"
    tls_ca: Optional[str] = None  # CA file for verify-full (None: the system's store)

    def __repr__(self) -> str:
        shown = self._replace(password=None if self.password is None else "***")
        return "Settings(%s)" % ", ".join("%s=%r" % kv for kv in zip(self._fields, shown))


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
    password: Optional[str] = None,
    tls: Optional[str] = None,
    tls_ca: Optional[str] = None,
) -> Settings:
    """The settings of a connection; `host` may be a URL norv://user:password@host:port/database,
    whose parts the other arguments override. Missing parts take libnorv's defaults: NORV_HOST
    (else "localhost"), NORV_TCP_PORT (NORV_TLS_PORT first with TLS), USER (else "Norv"),
    NORV_TLS and NORV_TLS_CA. The password, when none is given, is looked up at connect time."""
    if host is not None and host.startswith("norv://"):
        url = urllib.parse.urlsplit(host)
        host = url.hostname
        port = port if port is not None else url.port
        if user is None and url.username:
            user = urllib.parse.unquote(url.username)
        if password is None and url.password:
            password = urllib.parse.unquote(url.password)
        path = url.path.lstrip("/")
        if database is None and path:
            database = urllib.parse.unquote(path)
    mode = chosen_mode(tls)
    if (port is None or port <= 0) and mode is not None:
        port = chosen_port()
    return Settings(
        host=host or os.environ.get("NORV_HOST") or "localhost",
        port=port if port is not None and port > 0 else default_port(),
        user=user if user is not None else os.environ.get("USER", "Norv"),
        database=database,
        timeout=DEFAULT_TIMEOUT if timeout is None else float(timeout),
        password=password,
        tls=mode,
        tls_ca=chosen_ca(tls_ca) if mode is not None else None,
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


class Wire:
    """One TCP connection to norvd, from the greeting on."""

    def __init__(self, config: Settings) -> None:
        self.config = config
        self.closed = False
        self.buffer = b""
        self.pos = 0
        self.queries_sent = 0  # Query packets sent: the number a cancel request names
        self.cancel_key: Optional[bytes] = None  # from Connection.enable_cancel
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
        if config.tls is not None:
            raw, self.sock = self.sock, None
            self.sock = start_tls(raw, config.host, config.tls, config.tls_ca)
        try:
            self._handshake()
        except BaseException:
            self.close()
            raise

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
        config = self.config
        password = config.password
        if password is None:
            password = find_password(config.host, config.port, config.user)
        if password is not None:
            self._prove(password)
            return
        self.send(config.user.encode("utf-8", "surrogateescape") + b"\n")
        reply = self.packet()
        if leading_int(reply) == -1:
            raise OperationalError(error_text(reply))

    def _prove(self, password: str) -> None:
        """The user packet with the password offer; for a user the server lists, the exchange.
        A server that does not list the user answers the end line at once."""
        exchange = ScramExchange(self.config.user, password)
        self.send(exchange.user_packet(self.config.user))
        reply = self._handshake_reply()
        if leading_int(reply) != 1:
            return
        try:
            final = exchange.client_final(error_text(reply))
        except ValueError:
            raise self.fail(BAD_PACKET_TEXT) from None
        self.send(final)
        reply = self._handshake_reply()
        if leading_int(reply) != -100 or not exchange.server_proved(error_text(reply)):
            raise self.fail(SIGNATURE_MISMATCH_TEXT)

    def _handshake_reply(self) -> bytes:
        reply = self.packet()
        if leading_int(reply) == -1:
            raise self.fail(error_text(reply))
        return reply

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

    def select_reply(self) -> Tuple[bytes, List[bytes], Optional[str]]:
        """The rest of a SELECT's answer once its header is read: the bytes of all row packets,
        the payloads of the field descriptions and None; or, when an error line ended the
        answer, the text of that line in third place (what came before it is dropped)."""
        rows_end = self._marker(0)
        if isinstance(rows_end, str):
            return b"", [], rows_end
        descs_end = self._marker(rows_end + len(_END_PACKET))
        if isinstance(descs_end, str):
            return b"", [], descs_end
        base = self.pos
        buffer = self.buffer
        rows = buffer[base : base + rows_end]
        descs = buffer[base + rows_end + len(_END_PACKET) : base + descs_end]
        self.pos = base + descs_end + len(_END_PACKET)
        try:
            return rows, packets(descs), None
        except ValueError:
            raise self.fail(BAD_PACKET_TEXT) from None

    def _marker(self, start: int) -> "int | str":
        """The offset (from the read position) of the first end line at or after `start`, read
        as far as needed; or the text of an error line met first, which is then consumed. Zero
        bytes occur only in length prefixes, so neither pattern can be met inside a value."""
        scan = start
        while True:
            buffer, base = self.buffer, self.pos
            end = buffer.find(_END_PACKET, base + scan)
            error = buffer.find(_ERROR_START, base + max(scan - 2, start))
            if error >= 0 and (end < 0 or error < end):
                packet_start = error - 2
                if len(buffer) - packet_start >= 4:
                    (length,) = _LENGTH.unpack_from(buffer, packet_start)
                    if length > MAX_PACKET:
                        raise self.fail(BAD_PACKET_TEXT)
                    if len(buffer) - packet_start - 4 >= length:
                        line = buffer[packet_start + 4 : packet_start + 4 + length]
                        self.pos = packet_start + 4 + length
                        return error_text(line)
            elif end >= 0:
                return end - base
            scan = max(start, len(buffer) - base - len(_END_PACKET))
            self._fill()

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
