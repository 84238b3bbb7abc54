"""python/tests/conftest.py -- a real norvd for the driver's tests: started on 127.0.0.1 on a
free port under a fresh installation root, stopped by the test run; every wait is bounded.

NORVD names the server to run and NORVADMIN the administration program (CTest passes the built
ones)."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from typing import Callable, Dict, Iterator, Optional

import pytest

import norv


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """`prepare` is called with the installation root before the server starts; `env` adds to
    the server's environment."""

    def __init__(self, exe: str, env: Optional[Dict[str, str]] = None,
                 prepare: Optional[Callable[[str], None]] = None) -> None:
        self.root = tempfile.mkdtemp(prefix="norvroot.")
        os.mkdir(os.path.join(self.root, "norvdb"))
        os.mkdir(os.path.join(self.root, "tmp"))
        if prepare is not None:
            prepare(self.root)
        self.err = open(os.path.join(self.root, "stderr"), "w+b")
        self.proc = None
        for _attempt in range(5):
            self.port = free_port()
            env = dict(os.environ, NORV_HOME=self.root, NORV_TCP_PORT=str(self.port),
                       NORV_BIND_ADDRESS="127.0.0.1", NORV_IO_TIMEOUT="5", **(env or {}))
            env.pop("NORV_DEBUG", None)
            env.pop("TALBREN_DEBUG", None)
            self.proc = subprocess.Popen([exe], cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=self.err)
            if self._wait_up():
                return
        raise RuntimeError("norvd did not start: " + self.stderr())

    def _wait_up(self) -> bool:
        pid_file = os.path.join(self.root, "tmp", "norvd.pid")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(pid_file) as f:
                    if f.read().strip() == str(self.proc.pid):
                        time.sleep(0.02)  # the access rules load right after the PID file
                        return True
            except OSError:
                pass
            if self.proc.poll() is not None:
                return False
            time.sleep(0.01)
        self.proc.kill()
        self.proc.wait(10)
        return False

    def stderr(self) -> str:
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def make_db(self, name: str) -> None:
        os.makedirs(os.path.join(self.root, "norvdb", name), exist_ok=True)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        report = self.stderr()
        self.err.close()
        shutil.rmtree(self.root, ignore_errors=True)
        assert "Sanitizer" not in report and "runtime error" not in report, report


@pytest.fixture(scope="session")
def server() -> Iterator[Server]:
    srv = Server(os.environ.get("NORVD", "norvd"))
    yield srv
    srv.stop()


@pytest.fixture
def conn(server: Server, request: pytest.FixtureRequest) -> Iterator[norv.Connection]:
    """A connection with a fresh database of its own, named after the test."""
    name = "d" + str(abs(hash(request.node.name)) % 10**8)
    server.make_db(name)
    with norv.connect("127.0.0.1", server.port, user="tester", database=name, timeout=20) as c:
        yield c
