"""python/norv/tls.py -- the client's TLS choice (as libnorv: NORV_TLS, NORV_TLS_CA, NORV_TLS_PORT)
and the handshake on a freshly connected socket.

Modes: None (NORV_TLS unset, empty or "disable") -- a plain connection; "require" -- TLS, the
server's certificate not checked; "verify-full" -- TLS, the certificate chain must lead to the CA
file (the system's store when none is given) and the certificate must name the host connected
to. TLS 1.2 is the oldest version taken."""

import os
import socket
import ssl
from typing import Optional

from .errors import OperationalError

REQUIRE = "require"
VERIFY_FULL = "verify-full"

UNKNOWN_MODE_TEXT = "Unknown NORV_TLS value (use require or verify-full)"


def chosen_mode(value: Optional[str]) -> Optional[str]:
    """The mode asked for by `value`, or by NORV_TLS when it is None; None for plain."""
    if value is None:
        value = os.environ.get("NORV_TLS")
    if value is None or value in ("", "disable"):
        return None
    if value in (REQUIRE, VERIFY_FULL):
        return value
    raise OperationalError(UNKNOWN_MODE_TEXT)


def chosen_ca(value: Optional[str]) -> Optional[str]:
    """The CA file: `value`, else NORV_TLS_CA; None (the system's store) when empty."""
    if value is None:
        value = os.environ.get("NORV_TLS_CA")
    return value or None


def chosen_port() -> int:
    """NORV_TLS_PORT when it names a port, else 0."""
    text = os.environ.get("NORV_TLS_PORT", "").strip()
    digits = text.lstrip("+")
    count = 0
    while count < len(digits) and digits[count].isdigit():
        count += 1
    port = int(digits[:count]) if count and not text.startswith("-") else 0
    return port if 0 < port < 65536 else 0


def _context(mode: str, ca: Optional[str]) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    if mode == VERIFY_FULL:
        try:
            if ca is not None:
                context.load_verify_locations(cafile=ca)
            else:
                context.load_default_certs()
        except (OSError, ssl.SSLError) as err:
            raise OperationalError("TLS setup failed: %s" % (err.strerror or err)) from None
    else:
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    return context


def start_tls(sock: socket.socket, host: str, mode: str, ca: Optional[str]) -> ssl.SSLSocket:
    """Runs the TLS handshake on a connected socket (within its timeout) and returns the TLS
    socket, which owns the connection from then on. Closes the socket on failure."""
    try:
        context = _context(mode, ca)
        return context.wrap_socket(sock, server_hostname=host)
    except OperationalError:
        sock.close()
        raise
    except socket.timeout:
        sock.close()
        raise OperationalError("TLS handshake with %s failed: timed out" % host) from None
    except (OSError, ValueError) as err:
        sock.close()
        reason = getattr(err, "verify_message", None) or getattr(err, "reason", None) or err
        raise OperationalError("TLS handshake with %s failed: %s" % (host, reason)) from None
