# Reads XML documents with Python's ElementTree. The file holds one document per line (the
# documents under test hold no line feed of their own). For every element, in document order,
# prints PATH<TAB>#element, then PATH<TAB>@NAME<TAB>s:HEX for each attribute and
# PATH<TAB>#text<TAB>s:HEX when it has text; HEX is the UTF-8 bytes in hexadecimal. PATH is
# DOC:tag.n/tag.n/..., n counting same-named siblings from 0. Exits with 1 on a parse error.
import sys
import xml.etree.ElementTree as ET


def walk(element, path):
    print("%s\t#element" % path)
    for name, value in element.attrib.items():
        print("%s\t@%s\ts:%s" % (path, name, value.encode("utf-8").hex()))
    if element.text is not None:
        print("%s\t#text\ts:%s" % (path, element.text.encode("utf-8").hex()))
    seen = {}
    for child in element:
        n = seen.get(child.tag, 0)
        seen[child.tag] = n + 1
        walk(child, "%s/%s.%d" % (path, child.tag, n))


def main():
    data = open(sys.argv[1], "rb").read()
    for index, line in enumerate(data.split(b"\n")):
        if not line:
            continue
        root = ET.fromstring(line)
        walk(root, "%d:%s.0" % (index, root.tag))


main()
