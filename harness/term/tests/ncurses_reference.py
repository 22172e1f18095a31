"""Reference colour sequences from the system's terminal library, for the term tests.

Reads terminal names on standard input, one a line, and for each prints one tab-separated line:
    name, colour count, the sequences for colours 0 to 15 (comma-separated), the reset sequence
Each sequence is hexadecimal, "-" when nothing would be written, "!" when the library failed
to expand it. A name the library cannot load prints "name<TAB>unloadable".

The colour rules applied on top of the library's values are the harness's own: the colour count
is "colors" only when both "setaf" and "setab" exist; bright colours (8 to 15) beyond the count
fall back to colours 0 to 7; the reset is the first of "sgr0", "sgr" and "op".

The description database searched is the one named by TERMINFO, as the library does it.
"""
import ctypes
import ctypes.util
import os
import sys

lib = ctypes.CDLL(ctypes.util.find_library("tinfo") or "libtinfo.so.6")
lib.setupterm.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
lib.setupterm.restype = ctypes.c_int
lib.tigetstr.argtypes = [ctypes.c_char_p]
lib.tigetstr.restype = ctypes.c_void_p
lib.tigetnum.argtypes = [ctypes.c_char_p]
lib.tigetnum.restype = ctypes.c_int
lib.tparm.argtypes = [ctypes.c_char_p] + [ctypes.c_long] * 9
lib.tparm.restype = ctypes.c_void_p
lib.del_curterm.argtypes = [ctypes.c_void_p]
cur_term = ctypes.c_void_p.in_dll(lib, "cur_term")

NOT_A_STRING = ctypes.c_void_p(-1).value


def string_cap(name):
    pointer = lib.tigetstr(name.encode())
    if pointer is None or pointer == NOT_A_STRING:
        return None
    return pointer


def expand(pointer, *params):
    padded = list(params) + [0] * (9 - len(params))
    result = lib.tparm(ctypes.c_char_p(pointer), *padded)
    if result is None:
        return "!"
    return ctypes.string_at(result).hex()


def describe(name, null_fd):
    error = ctypes.c_int(0)
    if lib.setupterm(name.encode(), null_fd, ctypes.byref(error)) != 0:
        return name + "\tunloadable"
    setaf = string_cap("setaf")
    setab = string_cap("setab")
    colors = lib.tigetnum(b"colors")
    count = colors if (setaf is not None and setab is not None and colors > 0) else 0
    sequences = []
    for colour in range(16):
        if 8 <= colour <= 15 and colour >= count:
            colour -= 8
        sequences.append(expand(setaf, colour) if colour < count else "-")
    reset = "-"
    for capability in ("sgr0", "sgr", "op"):
        pointer = string_cap(capability)
        if pointer is not None:
            reset = expand(pointer)
            break
    line = "\t".join([name, str(count), ",".join(sequences), reset])
    old = cur_term.value
    if old:
        lib.del_curterm(ctypes.c_void_p(old))
    return line


def main():
    null_fd = os.open(os.devnull, os.O_WRONLY)
    out = []
    for raw in sys.stdin.buffer.read().split(b"\n"):
        if raw:
            out.append(describe(raw.decode("utf-8", "surrogateescape"), null_fd))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8", "surrogateescape"))


main()
