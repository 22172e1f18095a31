// Scans a test source for `KT(name)` declarations at the start of a line and writes a header with
// the span of each name: kyn_span_<name>{path, first_line, first_column, last_line, last_column}.
// Lines and columns count from 1; the last column is just past the name's last character.
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: record_test_positions SOURCE RELATIVE_PATH OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "record_test_positions: cannot read " << argv[1] << '\n';
        return 1;
    }
    std::ostringstream body;
    std::string line;
    std::size_t number = 0;
    std::size_t found = 0;
    const std::string marker = "KT(";
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind(marker, 0) != 0) continue;
        std::size_t end = marker.size();
        while (end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '_'))
            ++end;
        if (end == marker.size() || end >= line.size() || line[end] != ')') continue;
        const std::string name = line.substr(marker.size(), end - marker.size());
        const std::size_t first_column = marker.size() + 1;
        body << "inline constexpr ::harness::SourceSpan kyn_span_" << name << "{\"" << argv[2]
             << "\", " << number << ", " << first_column << ", " << number << ", "
             << first_column + name.size() << "};\n";
        ++found;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "// Generated from " << argv[2] << " by record_test_positions; do not edit.\n"
        << "#pragma once\n#include \"harness/core/test_case.hpp\"\n\n"
        << body.str();
    out.close();
    if (!out || found == 0) {
        std::cerr << "record_test_positions: no test declarations written for " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
