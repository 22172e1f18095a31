# Reads a JSON event stream with Python's own parser, strictly: the file must be UTF-8, end with
# a line feed, and every line must be one JSON object (raw control characters are rejected).
# Prints one line per member, in document order: LINE<TAB>KEY<TAB>VALUE, where VALUE is
# "s:" and the UTF-8 bytes in hexadecimal, "i:" or "f:" and the number, "b:true", "b:false"
# or "null". Exits with 1 and a message on the first violation.
import json
import sys


def encode(value):
    if isinstance(value, bool):
        return "b:true" if value else "b:false"
    if isinstance(value, int):
        return "i:" + str(value)
    if isinstance(value, float):
        return "f:" + repr(value)
    if isinstance(value, str):
        return "s:" + value.encode("utf-8").hex()
    if value is None:
        return "null"
    raise ValueError("unexpected value " + repr(value))


def main():
    data = open(sys.argv[1], "rb").read()
    if data and not data.endswith(b"\n"):
        sys.exit("the stream does not end with a line feed")
    for index, raw in enumerate(data.split(b"\n")[:-1]):
        members = json.loads(raw.decode("utf-8"), object_pairs_hook=list)
        if not isinstance(members, list):
            sys.exit("line %d is not an object" % index)
        for key, value in members:
            print("%d\t%s\t%s" % (index, key, encode(value)))


main()
