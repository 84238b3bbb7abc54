"""python/norv/passfile.py -- where a connection's password comes from when the program gives none:
NORV_PASSWORD, else the first matching line of ~/.norvpass (as libnorv).

~/.norvpass holds lines "host:port:user:password"; "*" in the first three fields matches
anything, and "\\" makes the next character (":" or "\\") part of a field. Host and user match
ignoring case. Lines starting with "#" and blank lines are skipped. The file is read only when no
one but its owner may read or write it (mode 0600 or stricter); otherwise it is ignored with a
warning on standard error."""

import os
import stat
import sys
from typing import List, Optional

FIELDS = 4
PASSWORD_SIZE = 1024  # a password from the file has fewer bytes than this


def _split_fields(line: bytes) -> Optional[List[bytes]]:
    """The four fields of a line, escapes removed; None when it has fewer."""
    fields = [bytearray()]
    at = 0
    while at < len(line):
        byte = line[at : at + 1]
        if byte == b"\\" and at + 1 < len(line):
            at += 1
            fields[-1] += line[at : at + 1]
        elif byte == b":" and len(fields) < FIELDS:
            fields.append(bytearray())
        else:
            fields[-1] += byte
        at += 1
    return [bytes(f) for f in fields] if len(fields) == FIELDS else None


def _matches(field: bytes, value: bytes, ignore_case: bool) -> bool:
    if field == b"*":
        return True
    return field.lower() == value.lower() if ignore_case else field == value


def _from_file(host: str, port: int, user: str) -> Optional[str]:
    home = os.environ.get("HOME")
    if not home:
        return None
    path = os.path.join(home, ".norvpass")
    try:
        with open(path, "rb") as file:
            info = os.fstat(file.fileno())
            if not stat.S_ISREG(info.st_mode) or info.st_mode & (stat.S_IRWXG | stat.S_IRWXO):
                sys.stderr.write(
                    "Warning: %s ignored: others may read it (it must have mode 0600)\n" % path
                )
                return None
            content = file.read()
    except OSError:
        return None
    wanted = (host.encode("utf-8", "surrogateescape"), str(port).encode("ascii"),
              user.encode("utf-8", "surrogateescape"))
    for line in content.split(b"\n"):
        line = line.split(b"\r", 1)[0]
        if not line or line.startswith(b"#"):
            continue
        fields = _split_fields(line)
        if (fields is not None and _matches(fields[0], wanted[0], True)
                and _matches(fields[1], wanted[1], False) and _matches(fields[2], wanted[2], True)
                and len(fields[3]) < PASSWORD_SIZE):
            return fields[3].decode("utf-8", "surrogateescape")
    return None


def find_password(host: str, port: int, user: str) -> Optional[str]:
    """NORV_PASSWORD when set, else the password of the first ~/.norvpass line for this host,
    port and user; None when neither has one."""
    env = os.environ.get("NORV_PASSWORD")
    if env is not None:
        return env
    return _from_file(host, port, user)
