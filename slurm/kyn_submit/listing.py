"""The suite's own listing of the tests it selects."""

from __future__ import annotations

import dataclasses
import json
import os
import subprocess
from typing import Sequence

from .errors import SubmitError


@dataclasses.dataclass(frozen=True)
class ListedTest:
    name: str
    ignored: bool


def list_tests(suite: str, options: Sequence[str], filters: Sequence[str]) -> list[ListedTest]:
    """The tests the suite selects with these options, in its order.

    The JSON listing escapes every name and says which tests are ignored; it is experimental,
    so it runs with the experimental-build marker, as CTest discovery does.
    """
    env = dict(os.environ, KYN_EXPERIMENTAL_BUILD="1")
    argv = [suite, "-Z", "unstable-options", "--format", "json", "--list", *options, "--",
            *filters]
    try:
        run = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120, start_new_session=True)
    except subprocess.TimeoutExpired:
        raise SubmitError(f"listing the tests of {suite} took more than 120s") from None
    except OSError as error:
        raise SubmitError(f"cannot list the tests of {suite}: {error.strerror or error}") \
            from None
    if run.returncode != 0:
        said = "; ".join(line.strip() for line in
                         run.stderr.decode(errors="replace").splitlines() if line.strip())
        raise SubmitError(f"listing the tests of {suite} failed with status {run.returncode}: "
                          f"{said[:500] or 'it said nothing'}")
    return parse_listing(run.stdout, suite)


def parse_listing(data: bytes, suite: str) -> list[ListedTest]:
    # One event per line, and only a line feed ends a line: a name may hold U+2028, U+2029 or
    # U+0085, which str.splitlines would take for line ends too.
    tests = []
    for line in data.decode("utf-8", errors="surrogateescape").split("\n"):
        if not line.strip():
            continue
        try:
            entry = json.loads(line)
        except ValueError:
            raise SubmitError(f"the listing of {suite} holds a line that is not JSON: "
                              f"{line[:200]!r}") from None
        if entry.get("type") in ("test", "benchmark"):
            tests.append(ListedTest(entry["name"], bool(entry.get("ignore"))))
    return tests
