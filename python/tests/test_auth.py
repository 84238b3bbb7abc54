"""python/tests/test_auth.py -- passwords (SCRAM-SHA-256) and TLS against a real norvd whose user
file norvadmin wrote and whose certificate the openssl program made: right, wrong and missing
passwords, the password sources in order, a server that cannot prove the password, and TLS in
both modes with the host name checked."""

import os
import socket
import subprocess
import threading
import urllib.parse
from typing import Iterator, Optional

import pytest

import norv

from conftest import Server, free_port

PASSWORD = "s3c:r@t\\"  # ":" and "\\" need escapes in ~/.norvpass, ":" and "@" in a URL


def set_password(root: str, user: str, password: str) -> None:
    subprocess.run([os.environ.get("NORVADMIN", "norvadmin"), "password", user],
                   env=dict(os.environ, NORV_HOME=root), input=(password + "\n").encode(),
                   check=True, timeout=30, stdout=subprocess.DEVNULL)


def make_certificate(folder: str) -> None:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", os.path.join(folder, "key.pem"),
                    "-out", os.path.join(folder, "cert.pem")],
                   check=True, timeout=60, capture_output=True)


@pytest.fixture(scope="module")
def certs(tmp_path_factory: pytest.TempPathFactory) -> str:
    folder = str(tmp_path_factory.mktemp("tls"))
    make_certificate(folder)
    return folder


@pytest.fixture(scope="module")
def auth_server(certs: str) -> Iterator[Server]:
    """A norvd listing alice, with a database "auth" and a TLS port (`tls_port`)."""

    def prepare(root: str) -> None:
        set_password(root, "alice", PASSWORD)
        os.mkdir(os.path.join(root, "norvdb", "auth"))

    tls_port = free_port()
    srv = Server(os.environ.get("NORVD", "norvd"), prepare=prepare,
                 env={"NORV_TLS_PORT": str(tls_port),
                      "NORV_TLS_CERT": os.path.join(certs, "cert.pem"),
                      "NORV_TLS_KEY": os.path.join(certs, "key.pem")})
    srv.tls_port = tls_port  # type: ignore[attr-defined]
    yield srv
    srv.stop()


@pytest.fixture(autouse=True)
def clean_client_env(monkeypatch: pytest.MonkeyPatch, tmp_path) -> None:
    """No password or TLS choice from the developer's environment, and a HOME of the test's."""
    for name in ("NORV_PASSWORD", "NORV_TLS", "NORV_TLS_CA", "NORV_TLS_PORT"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))


def login(user: str, password: Optional[str] = None, host: str = "127.0.0.1", port: int = 0,
          **options: str) -> str:
    """"" when `user` is served (the database "auth" selected), else the error's text."""
    try:
        with norv.connect(host, port, user=user, password=password, database="auth",
                          timeout=20, **options):
            return ""
    except norv.OperationalError as err:
        return str(err)


def test_right_wrong_and_missing_passwords(auth_server) -> None:
    port = auth_server.port
    cases = [
        ("alice", PASSWORD, ""),
        ("ALICE", PASSWORD, ""),  # listed ignoring case
        ("alice", "wrong", "Password authentication failed"),
        ("alice", None, "Password required"),
        ("bob", None, ""),  # unlisted: served as before passwords existed
        ("bob", "anything", ""),
    ]
    for user, password, expected in cases:
        assert login(user, password, port=port) == expected, (user, password)
    url = "norv://alice:%s@127.0.0.1:%d/auth" % (urllib.parse.quote(PASSWORD, safe=""), port)
    with norv.connect(url, timeout=20) as conn:
        assert conn.database == "auth"


def test_password_sources_in_order(auth_server, monkeypatch, tmp_path, capfd) -> None:
    port = auth_server.port
    monkeypatch.setenv("NORV_PASSWORD", PASSWORD)
    assert login("alice", port=port) == ""
    monkeypatch.setenv("NORV_PASSWORD", "wrong")
    assert login("alice", PASSWORD, port=port) == ""  # the call's password comes first
    monkeypatch.delenv("NORV_PASSWORD")

    # Only the last line matches: another port, another host, then the user in other case.
    escaped = PASSWORD.replace("\\", "\\\\").replace(":", "\\:")
    passfile = tmp_path / ".norvpass"
    passfile.write_text("# mine\n\n127.0.0.1:1:alice:wrong\nlocalhost:*:*:wrong\n"
                        "127.0.0.1:%d:ALICE:%s\n" % (port, escaped))
    os.chmod(passfile, 0o644)
    assert login("alice", port=port) == "Password required"
    assert "%s ignored: others may read it" % passfile in capfd.readouterr().err
    os.chmod(passfile, 0o600)
    assert login("alice", port=port) == ""
    monkeypatch.setenv("NORV_PASSWORD", "wrong")
    assert login("alice", port=port) == "Password authentication failed"  # before the file


def framed(payload: bytes) -> bytes:
    return len(payload).to_bytes(4, "little") + payload


def recv_packet(peer: socket.socket) -> bytes:
    data = b""
    while len(data) < 4 or len(data) < 4 + int.from_bytes(data[:4], "little"):
        chunk = peer.recv(4096)
        if not chunk:
            break
        data += chunk
    return data[4:]


def test_server_that_cannot_prove_the_password_is_refused() -> None:
    """A server that skips the check, or answers with the wrong signature, or a challenge that
    does not extend the client's nonce: the client refuses to go on."""
    cases = [
        (b"AAAA", b"-100:\n", "Server could not prove the password"),
        (b"AAAA", b"-100:v=" + b"A" * 43 + b"=\n", "Server could not prove the password"),
        (b"", b"-100:\n", "Bad packet received from server"),  # the nonce is only ours
    ]
    for nonce_tail, final, expected in cases:
        with socket.create_server(("127.0.0.1", 0)) as fake:

            def serve() -> None:
                peer, _ = fake.accept()
                with peer:
                    peer.settimeout(10)
                    peer.sendall(framed(b"0:6:1.0.16 for OS/2\n"))
                    offer = recv_packet(peer)
                    nonce = offer.split(b",r=", 1)[1]
                    peer.sendall(framed(b"1:r=" + nonce + nonce_tail + b",s=c2FsdA==,i=4096\n"))
                    if recv_packet(peer):
                        peer.sendall(framed(final))
                    recv_packet(peer)  # until the client closes

            thread = threading.Thread(target=serve)
            thread.start()
            assert login("alice", "any", port=fake.getsockname()[1]) == expected
            thread.join(10)
            assert not thread.is_alive()


def test_tls_require_and_verify_full(auth_server, certs, monkeypatch) -> None:
    tls_port = auth_server.tls_port
    with norv.connect("127.0.0.1", tls_port, user="alice", password=PASSWORD, database="auth",
                      tls="require", timeout=20) as conn:
        cur = conn.cursor()
        cur.execute("create table t (k int, s char(200))")
        rows = [(i, "x" * 200) for i in range(500)]  # replies of many TLS records
        cur.executemany("insert into t values (?, ?)", rows)
        cur.execute("select k, s from t")
        assert cur.fetchall() == rows

    # From the environment, to NORV_TLS_PORT as no port is given.
    monkeypatch.setenv("NORV_TLS", "verify-full")
    monkeypatch.setenv("NORV_TLS_CA", os.path.join(certs, "cert.pem"))
    monkeypatch.setenv("NORV_TLS_PORT", str(tls_port))
    assert login("alice", PASSWORD, host="localhost") == ""
    # The certificate names localhost, not the address; nor does the system's store know it.
    assert login("alice", PASSWORD).startswith("TLS handshake with 127.0.0.1 failed")
    assert login("bob", host="localhost", tls_ca="").endswith("failed: self-signed certificate")
    # The plain port does not speak TLS.
    refused = login("bob", port=auth_server.port, tls="require")
    assert refused.startswith("TLS handshake with 127.0.0.1 failed"), refused
    monkeypatch.setenv("NORV_TLS", "sometimes")
    assert login("bob") == "Unknown NORV_TLS value (use require or verify-full)"
