// Real parsers as oracles for the machine-readable reports: Python's json and ElementTree,
// xmllint, and the junitparser library, run as child programs on a temporary file. The Python
// scripts live beside this header; KYN_SOURCE_DIR (the project root) finds them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/shell_command.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness::testing {

// The system interpreter: the one Debian's python3-* packages (junitparser) install into.
inline constexpr const char* python = "/usr/bin/python3";

inline std::string script(std::string_view name) {
    return std::string(KYN_SOURCE_DIR) + "/harness/report/testing/" + std::string(name);
}

inline bool has_python_module(const std::string& module) {
    return test_support::has_program(python) &&
           test_support::run_command(std::string(python) + " -c 'import " + module +
                                     "' 2>/dev/null")
                   .status == 0;
}

inline std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// A value as the oracle prints it, with texts decoded: "s:" followed by the raw bytes, or the
// number, boolean or null as printed ("i:3", "f:0.0015", "b:true", "null").
inline std::string decode_value(const std::string& value) {
    return value.rfind("s:", 0) == 0 ? "s:" + from_hex(std::string_view(value).substr(2)) : value;
}

using JsonObject = std::vector<std::pair<std::string, std::string>>;  // members in order

struct JsonLines {
    bool ok = false;
    std::vector<JsonObject> lines;
};

// Parses a JSON event stream line by line; ok is false when any line is not a JSON object.
inline JsonLines parse_json_lines(std::string_view stream) {
    test_support::TempFile file(stream);
    const test_support::CommandResult run = test_support::run_command(
        std::string(python) + " " + script("json_lines_oracle.py") + " " + file.path());
    JsonLines result;
    result.ok = run.status == 0;
    for (const std::string& line : split(run.out, '\n')) {
        if (line.empty()) continue;
        const auto fields = split(line, '\t');
        const auto index = static_cast<std::size_t>(std::stoul(fields.at(0)));
        if (result.lines.size() <= index) result.lines.resize(index + 1);
        result.lines[index].emplace_back(fields.at(1), decode_value(fields.at(2)));
    }
    return result;
}

// The value of `key` in a parsed line, or "<absent>".
inline std::string member(const JsonObject& object, const std::string& key) {
    for (const auto& [name, value] : object)
        if (name == key) return value;
    return "<absent>";
}

inline std::vector<std::string> keys(const JsonObject& object) {
    std::vector<std::string> names;
    for (const auto& entry : object) names.push_back(entry.first);
    return names;
}

struct XmlTree {
    bool ok = false;
    std::vector<std::string> elements;                                  // paths in document order
    std::map<std::pair<std::string, std::string>, std::string> fields;  // (path, @attr or #text)

    // The decoded text of an attribute ("@name") or of an element's text ("#text"), or
    // "<absent>".
    [[nodiscard]] std::string get(const std::string& path, const std::string& field) const {
        const auto found = fields.find({path, field});
        return found == fields.end() ? "<absent>" : found->second.substr(2);
    }
};

// Parses documents, one per line, with ElementTree.
inline XmlTree parse_xml(std::string_view documents) {
    test_support::TempFile file(documents);
    const test_support::CommandResult run = test_support::run_command(
        std::string(python) + " " + script("xml_tree_oracle.py") + " " + file.path());
    XmlTree tree;
    tree.ok = run.status == 0;
    for (const std::string& line : split(run.out, '\n')) {
        if (line.empty()) continue;
        const auto fields = split(line, '\t');
        if (fields.at(1) == "#element")
            tree.elements.push_back(fields.at(0));
        else
            tree.fields[{fields.at(0), fields.at(1)}] = decode_value(fields.at(2));
    }
    return tree;
}

// xmllint's verdict on a document: empty when well-formed, else its complaint.
inline std::string xmllint_complaint(std::string_view document) {
    test_support::TempFile file(document);
    const test_support::CommandResult run =
        test_support::run_command("xmllint --noout " + file.path() + " 2>&1");
    return run.status == 0 ? std::string() : "xmllint: " + run.out;
}

}  // namespace harness::testing
