"""Reading a task's files: its exit record, its JUnit report, the end of its output.

A report may be hundreds of megabytes (a test's captured output goes into it), so it is never
held: a streaming XML parser reads it once and notes where each test case's bytes lie, its
attributes, its failure and the last few thousand characters of its output. The merged document
is then made by copying those bytes, which also keeps every test case exactly as the suite wrote
it.
"""

from __future__ import annotations

import collections
import dataclasses
from pathlib import Path
from typing import IO, Optional
from xml.parsers import expat

from .task import ExitRecord

CHUNK = 1 << 16
# How much of a test's captured output, and of a task's standard error, the summary may show.
TAIL_CHARACTERS = 8192
TAIL_LINES = 20


@dataclasses.dataclass
class Element:
    """An element of a report: its tag, attributes, and where its bytes lie: from `start` to
    `end`, its closing tag from `close` (`close` == `end` for an element written <x .../>)."""

    tag: str
    attributes: dict[str, str]
    start: int
    end: int = -1
    close: int = -1


@dataclasses.dataclass
class ReportedCase:
    """One <testcase> of a report, as the XML parser read it."""

    element: Element
    children: list[Element]
    output_tail: str = ""  # the end of its <system-out> text
    output_cut: bool = False  # whether the output is longer than output_tail

    @property
    def classname(self) -> str:
        return self.element.attributes.get("classname", "")

    @property
    def name(self) -> str:
        return self.element.attributes.get("name", "")

    def child(self, *tags: str) -> Optional[Element]:
        return next((c for c in self.children if c.tag in tags), None)

    @property
    def failure(self) -> Optional[Element]:
        return self.child("failure", "error")


class _Scanner:
    """Feeds a report to expat and keeps its test cases. An element's end is the position of
    the parser's next event: expat places the end of an element written as <x/> after it, but
    that of <x>...</x> at its closing tag."""

    def __init__(self) -> None:
        self.parser = expat.ParserCreate()
        self.parser.buffer_text = True
        self.parser.StartElementHandler = self._start
        self.parser.EndElementHandler = self._end
        self.parser.CharacterDataHandler = self._text
        self.parser.CommentHandler = lambda _text: self._event()
        self.parser.ProcessingInstructionHandler = lambda _target, _data: self._event()
        self.cases: list[ReportedCase] = []
        self._open: list[Element] = []
        self._case: Optional[ReportedCase] = None
        self._case_depth = -1
        self._ending: list[Element] = []
        self._in_output = False
        self._output: collections.deque[str] = collections.deque()
        self._output_length = 0

    def _event(self) -> None:
        at = self.parser.CurrentByteIndex
        for element in self._ending:
            element.end = at
        self._ending.clear()

    def _start(self, tag: str, attributes: dict[str, str]) -> None:
        self._event()
        element = Element(tag, attributes, self.parser.CurrentByteIndex)
        depth = len(self._open)
        self._open.append(element)
        if tag == "testcase" and self._case is None:
            self._case = ReportedCase(element, [])
            self._case_depth = depth
        elif self._case is not None and depth == self._case_depth + 1:
            self._case.children.append(element)
            self._in_output = tag == "system-out"

    def _end(self, _tag: str) -> None:
        self._event()
        element = self._open.pop()
        element.close = self.parser.CurrentByteIndex
        self._ending.append(element)
        if self._case is not None and len(self._open) == self._case_depth + 1:
            self._in_output = False
        elif self._case is not None and len(self._open) == self._case_depth:
            output = "".join(self._output)
            self._case.output_tail = output[-TAIL_CHARACTERS:]
            self._case.output_cut |= len(output) > TAIL_CHARACTERS
            self.cases.append(self._case)
            self._case = None
            self._output.clear()
            self._output_length = 0

    def _text(self, text: str) -> None:
        self._event()
        if not self._in_output or self._case is None:
            return
        # Pieces come at most expat's buffer (8 KiB) at a time, so this holds no more than
        # the tail and one piece.
        self._output.append(text)
        self._output_length += len(text)
        while self._output_length - len(self._output[0]) >= TAIL_CHARACTERS:
            self._output_length -= len(self._output.popleft())
            self._case.output_cut = True

    def feed(self, data: bytes, final: bool) -> None:
        self.parser.Parse(data, final)
        if final:
            self._event()


def scan_report(path: Path) -> Optional[list[ReportedCase]]:
    """The test cases of a JUnit report, or None when there is no whole report."""
    scanner = _Scanner()
    try:
        with open(path, "rb") as f:
            while True:
                data = f.read(CHUNK)
                scanner.feed(data, final=not data)
                if not data:
                    break
    except (OSError, expat.ExpatError):
        return None
    return scanner.cases


def read_exit(path: Path) -> Optional[ExitRecord]:
    """A task's exit record; None while there is none (or a part of one)."""
    try:
        return ExitRecord.parse(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return None


def copy_bytes(source: IO[bytes], start: int, end: int, target: IO[bytes]) -> None:
    source.seek(start)
    left = end - start
    while left > 0:
        data = source.read(min(CHUNK, left))
        if not data:
            raise OSError(f"{source.name} ended before byte {end}")
        target.write(data)
        left -= len(data)


def last_lines(text: str, cut: bool, count: int = TAIL_LINES) -> tuple[list[str], bool]:
    """The last `count` lines of a text's end, and whether anything came before them. A text
    that was cut loses its first line, which may be a part of one."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if cut and lines:
        lines.pop(0)
    return lines[-count:], cut or len(lines) > count


def file_tail(path: Path, count: int = TAIL_LINES) -> tuple[list[str], bool]:
    """The last lines of a file, reading only its end; ([], False) when it cannot be read."""
    try:
        with open(path, "rb") as f:
            size = f.seek(0, 2)
            f.seek(max(0, size - TAIL_CHARACTERS))
            data = f.read(TAIL_CHARACTERS)
    except OSError:
        return [], False
    return last_lines(data.decode("utf-8", "replace"), size > TAIL_CHARACTERS, count)
