// Writes a suite's test table from its source: one row for each `KT(name` at the start of a line,
// with the span of the name (lines and columns count from 1; the last column is just past the
// name), and the suite's marks when a line starts with `KYN_SUITE(`. The source includes the
// table after its last test, so the table sees every test function and its marks.
//
//     generate_test_table SOURCE PATH_IN_REPORTS OUTPUT
//
// A source the table cannot be made from stops the build with the file and line: a name that is
// not an identifier, a name written twice, a test after the table's #include, or no #include.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kTestMarker = "KT(";
constexpr std::string_view kSuiteMarker = "KYN_SUITE(";
constexpr std::string_view kTableInclude = "#include \"test_table.inc\"";

struct Test {
    std::string name;
    std::size_t line;
};

bool starts_identifier(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool continues_identifier(char c) {
    return starts_identifier(c) || (c >= '0' && c <= '9');
}

// The name a KT line declares, or none when what stands between "KT(" and the first ',' or ')'
// is not an identifier.
bool read_name(std::string_view line, std::string& name) {
    const std::size_t start = kTestMarker.size();
    std::size_t end = line.find_first_of(",)", start);
    if (end == std::string_view::npos) end = line.size();
    name = std::string(line.substr(start, end - start));
    if (end == line.size() || name.empty() || !starts_identifier(name[0])) return false;
    return std::all_of(name.begin(), name.end(), continues_identifier);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: generate_test_table SOURCE PATH_IN_REPORTS OUTPUT\n";
        return 2;
    }
    const std::string source = argv[1];
    const std::string path = argv[2];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << source << ": error: cannot be read\n";
        return 1;
    }
    std::vector<Test> tests;
    std::map<std::string, std::size_t> first_line;
    std::size_t suite_line = 0;
    std::size_t include_line = 0;
    bool failed = false;
    const auto error = [&](std::size_t line, const std::string& what) {
        std::cerr << source << ':' << line << ": error: " << what << '\n';
        failed = true;
    };
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.rfind(kTableInclude, 0) == 0) {
            include_line = number;
        } else if (line.rfind(kSuiteMarker, 0) == 0) {
            if (suite_line != 0)
                error(number, "a second KYN_SUITE (the first is on line " +
                                  std::to_string(suite_line) + ")");
            if (!tests.empty())
                error(number, "KYN_SUITE after the first test (line " +
                                  std::to_string(tests.front().line) + "); it comes before them");
            suite_line = number;
        } else if (line.rfind(kTestMarker, 0) == 0) {
            std::string name;
            if (!read_name(line, name)) {
                error(number, "the test name \"" + name +
                                  "\" is not an identifier (letters, digits and '_', not "
                                  "starting with a digit), closed by ',' or ')'");
                continue;
            }
            if (include_line != 0)
                error(number, "the test " + name + " comes after " + std::string(kTableInclude) +
                                  " (line " + std::to_string(include_line) +
                                  "), which follows every test");
            const auto [first, inserted] = first_line.emplace(name, number);
            if (!inserted) {
                error(number, "a second test named " + name + " (the first is on line " +
                                  std::to_string(first->second) + ")");
                continue;
            }
            tests.push_back({name, number});
        }
    }
    if (tests.empty() && !failed) error(1, "no test: no line starts with KT(name");
    if (!tests.empty() && include_line == 0)
        error(tests.back().line, "no " + std::string(kTableInclude) + " after the last test");
    if (failed) return 1;

    std::ostringstream table;
    table << "// The test table of " << path << ", written by generate_test_table from its KT\n"
          << "// lines; do not edit: a test is added in that file alone.\n"
          << "std::vector<::harness::TestCase> harness::registered_tests() {\n"
          << "    static constexpr ::harness::SuiteMarks suite = "
          << (suite_line != 0 ? "::kyn_suite_marks" : "::harness::SuiteMarks{}") << ";\n"
          << "    static constexpr ::harness::RegisteredTest rows[] = {\n";
    const std::size_t first_column = kTestMarker.size() + 1;
    for (const Test& test : tests) {
        table << "        ::harness::registered<&::" << test.name << ">(\n"
              << "            \"" << test.name << "\", ::kyn_marks_" << test.name
              << "(suite.tests),\n"
              << "            {\"" << path << "\", " << test.line << ", " << first_column << ", "
              << test.line << ", " << first_column + test.name.size() << "}),\n";
    }
    table << "    };\n"
          << "    static_assert(::harness::distinct_names(rows),\n"
          << "                  \"two tests of " << path
          << " have the same name (named marks)\");\n"
          << "    return ::harness::test_table(rows, suite.in_source_order);\n"
          << "}\n";
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << table.str();
    out.close();
    if (!out) {
        std::cerr << argv[3] << ": error: cannot be written\n";
        return 1;
    }
    return 0;
}
