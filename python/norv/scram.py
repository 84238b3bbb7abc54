"""python/norv/scram.py -- the client's side of the SCRAM-SHA-256 password exchange (RFC 5802 with
RFC 7677), as the handshake in docs/protocol.md carries it.

The password never crosses the wire: the client proves it knows the key derived from it, and the
server proves in turn that it holds the verifier, so a server that merely accepts any proof is
caught. Secrets are compared in constant time."""

import base64
import hashlib
import hmac
import secrets
from typing import Optional

MECHANISM = "SCRAM-SHA-256"
NONCE_BYTES = 18  # random bytes of the client's nonce (24 base64 characters)
MAX_SALT_BYTES = 64
MAX_ITERATIONS = 10000000  # rounds a server may ask for at most
CHANNEL_BINDING = "c=biws"  # base64 of the gs2 header "n,,"

SIGNATURE_MISMATCH_TEXT = "Server could not prove the password"


def _attribute(message: str, key: str) -> Optional[str]:
    """The value of the first "<key>=" attribute of a comma-separated message."""
    for piece in message.split(","):
        if len(piece) >= 2 and piece[0] == key and piece[1] == "=":
            return piece[2:]
    return None


def sasl_name(user: str) -> str:
    """The user name as a SCRAM saslname: "=" and "," written "=3D" and "=2C"."""
    return user.replace("=", "=3D").replace(",", "=2C")


def _hmac(key: bytes, message: bytes) -> bytes:
    return hmac.new(key, message, hashlib.sha256).digest()


class ScramExchange:
    """One exchange: the offer, the proof for the server's challenge, and the check of the
    server's signature. ValueError from `client_final` means a server-first message that cannot
    be taken."""

    def __init__(self, user: str, password: str) -> None:
        self._password = password.encode("utf-8", "surrogateescape")
        self._nonce = base64.b64encode(secrets.token_bytes(NONCE_BYTES)).decode("ascii")
        self._first_bare = "n=%s,r=%s" % (sasl_name(user), self._nonce)
        self._expected_signature = b""

    def user_packet(self, user: str) -> bytes:
        """The user packet carrying the offer after the name's newline."""
        return ("%s\n%s n,,%s" % (user, MECHANISM, self._first_bare)).encode(
            "utf-8", "surrogateescape"
        )

    def client_final(self, server_first: str) -> bytes:
        """The client-final message answering the server-first message."""
        nonce = _attribute(server_first, "r")
        salt_text = _attribute(server_first, "s")
        rounds_text = _attribute(server_first, "i")
        if nonce is None or salt_text is None or rounds_text is None:
            raise ValueError("incomplete server-first message")
        if len(nonce) <= len(self._nonce) or not nonce.startswith(self._nonce):
            raise ValueError("the server's nonce does not extend ours")
        salt = base64.b64decode(salt_text, validate=True)  # binascii.Error is a ValueError
        rounds = int(rounds_text)
        if len(salt) > MAX_SALT_BYTES or not 1 <= rounds <= MAX_ITERATIONS:
            raise ValueError("salt or iteration count out of range")
        salted = hashlib.pbkdf2_hmac("sha256", self._password, salt, rounds)
        client_key = _hmac(salted, b"Client Key")
        server_key = _hmac(salted, b"Server Key")
        without_proof = "%s,r=%s" % (CHANNEL_BINDING, nonce)
        auth_message = ("%s,%s,%s" % (self._first_bare, server_first, without_proof)).encode(
            "utf-8", "surrogateescape"
        )
        signature = _hmac(hashlib.sha256(client_key).digest(), auth_message)
        proof = bytes(a ^ b for a, b in zip(client_key, signature))
        self._expected_signature = base64.b64encode(_hmac(server_key, auth_message))
        return ("%s,p=%s" % (without_proof, base64.b64encode(proof).decode("ascii"))).encode(
            "ascii"
        )

    def server_proved(self, server_final: str) -> bool:
        """Whether the server-final message carries the signature only the verifier gives."""
        verifier = _attribute(server_final, "v")
        if verifier is None or not self._expected_signature:
            return False
        return hmac.compare_digest(
            verifier.encode("utf-8", "surrogateescape"), self._expected_signature
        )
