"""Test names where they leave the suite: in its JUnit reports, on a terminal, in file names.

A name is any text the suite's listing gives, which may hold control characters (NUL among
them), noncharacters, line breaks such as U+2028, and, from a suite whose names are not UTF-8,
escaped surrogates standing for the bytes that are not. The suite's JUnit writer turns a name
into an attribute value in three steps, which junit_text and xml_attribute repeat, so that the
merged document names a test exactly as the test's own report does:

1. invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subpart;
2. what XML 1.0 cannot hold at all, the C0 controls but tab, line feed and carriage return, and
   the noncharacters U+FFFE and U+FFFF, becomes "\\u" and four lowercase hexadecimal digits;
3. & < > " become entity references, tab, line feed and carriage return character references.
"""

from __future__ import annotations

import re

_ATTRIBUTE_REFERENCES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;",
                         "\n": "&#10;", "\t": "&#9;", "\r": "&#13;"}
_ATTRIBUTE_SPECIAL = re.compile(r'[&<>"\n\t\r]')
# What XML 1.0 forbids even as a character reference, among what UTF-8 can spell.
_XML_FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
# The white space the suite trims around the parts of a documentation test's name.
_SPACE = " \t\n\v\f\r"


def _bytes(text: str) -> bytes:
    """The bytes a name stands for: escaped surrogates go back to the bytes they escape."""
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogatepass")


def repaired(text: str) -> str:
    """The text as the suite repairs it: each maximal ill-formed subpart becomes U+FFFD, which
    is also how Python's decoder replaces."""
    return _bytes(text).decode("utf-8", "replace")


def junit_text(text: str) -> str:
    """Steps 1 and 2 above: the attribute's value as an XML parser reads it back."""
    return _XML_FORBIDDEN.sub(lambda m: f"\\u{ord(m.group()):04x}", repaired(text))


def xml_attribute(text: str) -> str:
    """All three steps: text to put between the quotation marks of an attribute."""
    return _ATTRIBUTE_SPECIAL.sub(lambda m: _ATTRIBUTE_REFERENCES[m.group()], junit_text(text))


def reported_as(name: str) -> set[tuple[str, str]]:
    """The (classname, name) pairs, as an XML parser reads them, under which the suite's JUnit
    report may give a test of this name: one per kind of test, since the listing does not say
    the kind."""
    text = repaired(name)
    pairs = {("integration", text), ("unknown", text)}
    # A unit test's name is cut at each "::" from the left; the last cut splits class from
    # test ("a:::b" is "a" and ":b").
    last = -1
    at = text.find("::")
    while at != -1:
        last = at
        at = text.find("::", at + 2)
    pairs.add(("package", text) if last == -1 else (text[:last], text[last + 2:]))
    # A documentation test's name is cut at its first " - ", and both parts are trimmed.
    left, separator, right = text.partition(" - ")
    if separator:
        pairs.add((left.strip(_SPACE), right.strip(_SPACE)))
    else:
        pairs.add(("unknown", text.strip(_SPACE)))
    return {(junit_text(cls), junit_text(test)) for cls, test in pairs}


def printable(name: str) -> str:
    """A name fit for one terminal line: tab, line feed and carriage return as \\t, \\n, \\r,
    other control bytes as \\xHH (as the CTest entries write them), the C1 controls and the
    line and paragraph separators as \\uHHHH, and bytes that are not UTF-8 as \\xHH."""
    out = []
    for ch in name:
        code = ord(ch)
        if ch == "\t":
            out.append("\\t")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code < 0xA0 or code in (0x2028, 0x2029):
            out.append(f"\\u{code:04x}")
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02x}")  # a byte that is not UTF-8, escaped
        elif 0xD800 <= code <= 0xDFFF:
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


def file_stem(number: int, name: str) -> str:
    """A file name for a test's results: its number, then its name in safe characters."""
    safe = re.sub(r"[^A-Za-z0-9._-]", "_", name)[:80]
    return f"{number}-{safe}"
