"""Test names where they leave the suite: on a terminal and in file names."""

from __future__ import annotations

import re


def shown(name: str) -> str:
    """A test name fit for a terminal line: control characters written out as the CTest
    entries do."""
    out = []
    for ch in name:
        code = ord(ch)
        if ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif code < 32 or code == 127:
            out.append(f"\\x{code:02x}")
        else:
            out.append(ch)
    return "".join(out)


def file_stem(number: int, name: str) -> str:
    """A file name for a test's results: its task number, then its name in safe characters."""
    safe = re.sub(r"[^A-Za-z0-9._-]", "_", name)[:80]
    return f"{number}-{safe}"
