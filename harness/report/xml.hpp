// Text values in the JUnit XML document.
//
// Both functions accept any bytes and give text that an XML 1.0 parser accepts and reads back
// unchanged, with two exceptions. Invalid UTF-8 is first repaired (each maximal ill-formed
// subpart becomes U+FFFD). Characters that XML 1.0 forbids even as character references, the
// C0 controls other than tab, line feed and carriage return, and the noncharacters U+FFFE and
// U+FFFF, are shown in a visible ASCII rendering, the notation the JSON stream uses for the same
// characters: "\u" and four lowercase hexadecimal digits (ESC is "\u001b", U+FFFF is
// "\uffff"). DEL and the C1 controls are allowed by XML 1.0 and are kept as they are.
#pragma once

#include <string>
#include <string_view>

#include "harness/report/block_serialiser.hpp"

namespace harness {

// Appends `bytes` as the value of a double-quoted attribute: & < > " become entity
// references, tab, line feed and carriage return become &#9; &#10; &#13; (so that parsers do
// not normalise them to spaces, and the document stays on one line).
void append_xml_attribute(std::string& out, std::string_view bytes);

// The same, as a new string.
[[nodiscard]] std::string escape_xml_attribute(std::string_view bytes);

// Captured output as element content: CDATA sections with the line breaks outside them.
// In order: "]]>" is split across two sections ("]]]]><![CDATA[>"), "<?" likewise
// ("<]]><![CDATA[?"), every line feed leaves the section as "]]>&#xA;<![CDATA[" and every
// carriage return as "]]>&#xD;<![CDATA[" (a raw one would read back as a line feed), empty
// sections between two such references are left out, and the whole is put between
// "<![CDATA[" and "]]>". So output that begins or ends with a line break keeps an empty section
// at that end, and the result holds no line break.
[[nodiscard]] std::string wrap_cdata(std::string_view bytes);

// wrap_cdata over bytes that arrive in pieces (a captured output's chunks), with the same result
// as over their concatenation, appending as it goes so that no piece is held longer than it is
// being wrapped. Repair, rendering and wrapping are one pass over each piece.
class CdataWriter {
public:
    // "<![CDATA[", before the first piece.
    void begin(std::string& out);
    // The wrapped form of the next piece, as far as it is decided.
    void add(std::string_view bytes, std::string& out);
    // What was held back, and the end of the last section.
    void end(std::string& out);

private:
    bool section_open_ = false;
    // A "]", "]]" or "<" that the next piece may continue, or the start of a character.
    block_serialiser::Held held_;
};

}  // namespace harness
