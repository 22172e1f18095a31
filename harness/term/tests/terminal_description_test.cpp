/*
 * Feeds compiled terminfo descriptions to the reader and checks the named flags, numbers and
 * strings it decodes, or the reason it gives for a rejection. Most tests take the small valid
 * description from colour_description, change a field, turn it into bytes and pass them on;
 * accepted then yields the decoded value and reason_of the error text. Other tests supply the
 * bytes through a callback or through files in a temporary directory. Some compare with the
 * system's tic and infocmp and are skipped where those programs are not installed.
 */
#include "harness/term/terminal_description.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "harness/term/capability_names.hpp"
#include "harness/term/testing/compiled_descriptions.hpp"
#include "harness/term/testing/finishes_unaided.hpp"
#include "tests/support/files.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

using test_support::TempDir;
using testing::DescriptionBytes;

// A file accepted by mistake shows up as "(accepted)" in the failed comparison, so callers need no
// separate check for success.
std::string reason_of(const DescriptionOr& result) {
    if (const auto* error = std::get_if<DescriptionError>(&result)) return error->reason;
    return "(accepted)";
}

// Returns a reference into its argument, so callers that use it beyond one statement first keep
// the result in a variable. A rejection is recorded as a failure with its reason, and the test
// goes on with an empty description.
const TerminalDescription& accepted(const DescriptionOr& result) {
    // Static, because the reference returned after a rejection must outlive this call.
    static const TerminalDescription empty;
    if (const auto* description = std::get_if<TerminalDescription>(&result)) return *description;
    ADD_FAILURE() << "rejected: " << reason_of(result);
    return empty;
}

// The valid starting point for the malformed variants. Its highest indexes set the section sizes:
// 14 numbers and 361 string offsets, with 0xFFFF in the gaps. The names take 26 bytes with their 0
// byte, and 3 flags make that odd, so a padding byte precedes the numbers. The truncation rows
// count on these sizes, so a change here moves their cuts.
DescriptionBytes colour_description() {
    DescriptionBytes bytes;
    bytes.names = "colourful|a test terminal";
    bytes.flags = {1, 0, 1};  // bw and xsb
    bytes.number(0, 80).number(13, 256);
    bytes.string(39, "\x1b[m").string(359, "\x1b[3%p1%dm").string(360, "\x1b[4%p1%dm");
    return bytes;
}

// The matchers accept no extra entries, so a gap that was decoded as a capability instead of being
// left out would fail here.
TEST(TerminalDescriptionReader, DecodesEverySectionByName) {
    const auto result = read_terminal_description(colour_description().bytes());
    const auto& description = accepted(result);
    EXPECT_THAT(description.names, ::testing::ElementsAre("colourful", "a test terminal"));
    EXPECT_THAT(description.flags, ::testing::UnorderedElementsAre("bw", "xsb"));
    EXPECT_THAT(description.numbers,
                ::testing::UnorderedElementsAre(::testing::Pair("cols", 80),
                                                ::testing::Pair("colors", 256)));
    EXPECT_THAT(description.strings,
                ::testing::UnorderedElementsAre(::testing::Pair("sgr0", "\x1b[m"),
                                                ::testing::Pair("setaf", "\x1b[3%p1%dm"),
                                                ::testing::Pair("setab", "\x1b[4%p1%dm")));
}

TEST(TerminalDescriptionReader, HonoursAbsentEmptyAndSpecialValues) {
    DescriptionBytes bytes;
    bytes.names = "odd";  // names size 4 + 3 flags: odd, so one padding byte follows
    // Only the value 1 sets a flag, so 2 and 0xFF both leave theirs unset and am, at position 1,
    // is the single result.
    bytes.flags = {2, 1, 0xFF};
    // For numbers, 0xFFFF is left out, while 0xFFFE is kept as 65534 and 0 is kept as a real
    // value.
    bytes.number(0, 0xFFFF).number(1, 0xFFFE).number(2, 0);
    // This call must come first: it grows the offsets to three entries, which the assignments to
    // the first two rely on.
    bytes.string(2, "shared tail");
    bytes.offsets[0] = 0xFFFE;   // present and empty
    bytes.offsets[1] = 0xFFFF;   // absent
    // "shared " is 7 bytes long, so this offset yields "tail". Strings may overlap in the table,
    // and each one runs to the next 0 byte.
    bytes.offsets.push_back(7);  // points into the middle of another string
    // The literal is split because the e of "extended" is a hexadecimal digit and would otherwise
    // become part of the \x02 escape.
    bytes.trailer = std::string(
        "\x01\x02"
        "extended section");  // never read
    const auto result = read_terminal_description(bytes.bytes());
    const auto& description = accepted(result);
    EXPECT_THAT(description.flags, ::testing::ElementsAre("am"));
    EXPECT_THAT(description.numbers, ::testing::UnorderedElementsAre(::testing::Pair("it", 0xFFFE),
                                                                     ::testing::Pair("lines", 0)));
    EXPECT_THAT(description.strings,
                ::testing::UnorderedElementsAre(::testing::Pair("cbt", ""),
                                                ::testing::Pair("cr", "shared tail"),
                                                ::testing::Pair("csr", "tail")));
}

TEST(TerminalDescriptionReader, ReadsThirtyTwoBitNumbers) {
    DescriptionBytes bytes;
    // Selects the other magic number and four bytes per number. The value 0x10000 has an all-zero
    // lower half, so a reader that took 16 bits would see 0 pairs.
    bytes.wide_numbers = true;
    bytes.names = "wide";
    bytes.number(0, 0xFFFF).number(1, 0xFFFFFFFF).number(13, 0x1000000).number(14, 0x10000);
    bytes.string(359, "x");
    const auto result = read_terminal_description(bytes.bytes());
    const auto& description = accepted(result);
    // Only 0xFFFF is "absent"; all 32 bits set is a number like any other.
    EXPECT_THAT(description.numbers,
                ::testing::UnorderedElementsAre(::testing::Pair("it", 0xFFFFFFFFU),
                                                ::testing::Pair("colors", 0x1000000U),
                                                ::testing::Pair("pairs", 0x10000U)));
    EXPECT_EQ(description.strings.at("setaf"), "x");
}

// A size of -1 is legal and means an empty section; -2 is the first value refused, as the
// rejection table shows. The description has none of these sections, so the bytes still agree with
// the header.
TEST(TerminalDescriptionReader, MinusOneHeaderFieldsCountAsZero) {
    DescriptionBytes bytes;
    bytes.names = "minimal";
    bytes.flag_count = -1;
    bytes.number_count = -1;
    bytes.string_count = -1;
    bytes.table_size = -1;
    const auto result = read_terminal_description(bytes.bytes());
    EXPECT_THAT(accepted(result).names, ::testing::ElementsAre("minimal"));
}

// The bytes come from a function so that each row builds and damages its own copy when its turn
// comes.
struct Rejection {
    const char* what;
    std::function<std::string()> bytes;
    const char* reason;
};

// Cuts the valid file after a number of bytes. The sums in the table add up whole sections: 12 for
// the header, 26 for the names, 4 for the flags with padding and 28 for the numbers. Thus 12 + 26
// + 4 + 3 ends halfway through the second number.
std::string truncated(std::size_t keep) {
    return colour_description().bytes().substr(0, keep);
}

// Several rows carry two faults to fix the order of the checks: all lengths are tested for values
// below -1 first, then the names size for 0, then the counts. The texts are compared exactly,
// including the double space before ">=".
TEST(TerminalDescriptionReader, RejectsMalformedFilesWithTheirReason) {
    const std::vector<Rejection> cases = {
        {"bad magic",
         [] {
             auto b = colour_description();
             // The message shows the number in octal: 0x1234 is 11064.
             b.magic = 0x1234;
             return b.bytes();
         },
         "invalid magic number, found 11064"},
        {"byte-swapped magic",
         [] {
             auto b = colour_description();
             // The valid number 0432 is 0x011A, and this is the same pair of bytes in the other
             // order. It must be refused, not read as a file of opposite byte order.
             b.magic = 0x1A01;
             return b.bytes();
         },
         "invalid magic number, found 15001"},
        {"negative names size",
         [] {
             auto b = colour_description();
             b.names_size = -2;
             return b.bytes();
         },
         "incompatible file: length fields must be  >= -1"},
        {"negative table size is checked before the others",
         [] {
             auto b = colour_description();
             // On its own, a names size of 0 gives the "at least 1 byte wide" message. The
             // negative table size set next has to win over it.
             b.names_size = 0;
             b.table_size = -5;
             return b.bytes();
         },
         "incompatible file: length fields must be  >= -1"},
        {"names size 0",
         [] {
             auto b = colour_description();
             b.names_size = 0;
             return b.bytes();
         },
         "incompatible file: names field must be at least 1 byte wide"},
        {"names size -1 is 0",
         [] {
             auto b = colour_description();
             b.names_size = -1;
             return b.bytes();
         },
         "incompatible file: names field must be at least 1 byte wide"},
        {"45 flags",
         [] {
             auto b = colour_description();
             // The standard lists hold 44 flags, 39 numbers and 414 strings, so this row and the
             // next two each announce one more than there are names for.
             b.flag_count = 45;
             return b.bytes();
         },
         "incompatible file: more booleans than expected"},
        {"40 numbers",
         [] {
             auto b = colour_description();
             b.number_count = 40;
             return b.bytes();
         },
         "incompatible file: more numbers than expected"},
        {"415 strings",
         [] {
             auto b = colour_description();
             b.string_count = 415;
             return b.bytes();
         },
         "incompatible file: more string offsets than expected"},
        {"flags are checked before strings",
         [] {
             auto b = colour_description();
             b.flag_count = 45;
             b.string_count = 999;
             return b.bytes();
         },
         "incompatible file: more booleans than expected"},
        {"names not UTF-8",
         [] {
             auto b = colour_description();
             // In UTF-8 the byte 0xe9 opens a three-byte sequence, and here the 0 byte follows it
             // at once.
             b.names = "caf\xe9";
             return b.bytes();
         },
         "input not utf-8"},
        {"names without their 0 byte",
         [] {
             auto b = colour_description();
             // The section then ends after "colou", whose last byte is not 0.
             b.names_size = 5;
             return b.bytes();
         },
         "incompatible file: missing null terminator for names section"},
        {"string runs off the table",
         [] {
             auto b = colour_description();
             // Removes the 0 byte that ends the last string, setab. The table size in the header
             // is shortened to match, so the fault is the missing terminator and not an early end
             // of the file.
             b.table.pop_back();
             b.table_size = static_cast<std::int16_t>(b.table.size());
             return b.bytes();
         },
         "invalid file: missing NUL in string_table"},
        {"offset past the table",
         [] {
             auto b = colour_description();
             // The table holds 24 bytes: 4 for sgr0 and 10 for each colour string, terminators
             // included. This offset lies far outside it.
             b.offsets[39] = 2000;
             return b.bytes();
         },
         "invalid file: missing NUL in string_table"},
        {"offset at the table's end",
         [] {
             auto b = colour_description();
             // An offset equal to the table size points just past the last byte. It is refused and
             // does not count as an empty string.
             b.offsets[39] = static_cast<std::uint16_t>(b.table.size());
             return b.bytes();
         },
         "invalid file: missing NUL in string_table"},
        {"empty file", [] { return std::string(); }, "end of file"},
        {"one byte", [] { return truncated(1); }, "end of file"},
        {"inside the header", [] { return truncated(7); }, "end of file"},
        {"inside the names", [] { return truncated(15); }, "end of file"},
        {"inside the numbers", [] { return truncated(12 + 26 + 4 + 3); }, "end of file"},
        {"inside the offsets", [] { return truncated(12 + 26 + 4 + 28 + 100); }, "end of file"},
        {"string table shorter than announced",
         [] {
             auto b = colour_description();
             // Announces one byte more than the file has, so the reader runs out while it still
             // expects table data.
             b.table_size = static_cast<std::int16_t>(b.table.size() + 1);
             return b.bytes();
         },
         "end of file"},
        {"32-bit numbers cut short",
         [] {
             auto b = colour_description();
             b.wide_numbers = true;
             auto s = b.bytes();
             // With four bytes each, the 14 numbers take 56 bytes. Keeping 50 of them cuts the
             // thirteenth in half.
             return s.substr(0, 12 + 26 + 4 + 50);
         },
         "end of file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reason_of(read_terminal_description(c.bytes())), c.reason) << c.what;
    }
}

TEST(TerminalDescriptionReader, GivesTheSameResultWhateverTheReadSizes) {
    DescriptionBytes bytes = colour_description();
    // A table larger than the 8 KiB buffer makes the reader refill in the middle of it.
    for (std::size_t i = 0; i < 250; ++i)
        bytes.string(100 + i, std::string(40, static_cast<char>('a' + i % 26)));
    const std::string file = bytes.bytes();
    ASSERT_GT(file.size(), 8U * 1024U);
    const auto whole = read_terminal_description(std::string_view(file));
    std::size_t position = 0;
    // Hands out one byte per call, the smallest progress a source can make, and signals the end
    // with a count of 0. A reader that took a short read for the end would stop after the first
    // byte.
    const ByteSource trickle = [&](char* buffer, std::size_t) -> IoOr<std::size_t> {
        if (position == file.size()) return std::size_t{0};
        buffer[0] = file[position++];
        return std::size_t{1};
    };
    EXPECT_EQ(read_terminal_description(trickle), whole);
    EXPECT_EQ(accepted(whole).strings.at("setaf"), "\x1b[3%p1%dm");
    EXPECT_EQ(accepted(whole).strings.size(), 253U);
}

TEST(TerminalDescriptionReader, ReportsReadErrorsByTheirOwnMessage) {
    // Fails on the first call, before any byte arrives. The reason must be the system's message
    // for the error and not "end of file".
    const ByteSource failing = [](char*, std::size_t) -> IoOr<std::size_t> { return IoError{EIO}; };
    EXPECT_EQ(reason_of(read_terminal_description(failing)), IoError{EIO}.system_message());

    TempDir dir;
    EXPECT_EQ(reason_of(read_terminal_description_file((dir.path() / "missing").string())),
              IoError{ENOENT}.system_message());
    EXPECT_EQ(reason_of(read_terminal_description_file(dir.path().string())),
              IoError{EISDIR}.system_message());
    const auto file = dir.write("x/xterm-test", colour_description().bytes());
    // Reading by path and reading from memory have to agree on the whole result, not just on
    // acceptance.
    EXPECT_EQ(read_terminal_description_file(file.string()),
              read_terminal_description(colour_description().bytes()));
}

// Only a regular file of at most 64 KiB is read: a FIFO or a device could block or never end,
// and no real description comes near that size.
TEST(TerminalDescriptionReader, ReadsOnlyARegularFileOfPlausibleSize) {
    TempDir dir;
    const auto fifo = dir.fifo("f/fifo");
    // The read runs under a time limit because opening a FIFO without a writer can block. An empty
    // result means the reader had to be released, which the next assertion reports.
    const auto from_fifo = testing::finishes_unaided<std::string>(
        fifo, [&fifo] { return reason_of(read_terminal_description_file(fifo.string())); });
    ASSERT_TRUE(from_fifo.has_value()) << "reading a FIFO waited for a writer";
    EXPECT_EQ(*from_fifo, "not a regular file");
    // A device that never ends: the reader must refuse it by its type, since reading to the end
    // would not finish.
    EXPECT_EQ(reason_of(read_terminal_description_file("/dev/zero")), "not a regular file");

    DescriptionBytes largest = colour_description();
    // The size is measured while the trailer is still empty, so the padding brings the file to
    // exactly 65536 bytes. That size is still accepted, and the one byte added further down is too
    // much.
    largest.trailer.assign(std::size_t{64} * 1024 - largest.bytes().size(), '\0');
    const auto at_bound = dir.write("x/at-bound", largest.bytes());
    EXPECT_EQ(accepted(read_terminal_description_file(at_bound.string())).names.at(0), "colourful");
    largest.trailer.push_back('\0');
    const auto too_big = dir.write("x/too-big", largest.bytes());
    EXPECT_EQ(reason_of(read_terminal_description_file(too_big.string())),
              IoError{EFBIG}.system_message());
}

// Descriptions compiled by the system's own compiler from sources written here.
class CompiledDescriptions : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests themselves need no check
    // for tic.
    void SetUp() override {
        if (!test_support::has_program("tic")) GTEST_SKIP() << "tic is not installed";
    }
    // Compiles the source into a database below the temporary directory and reads back the entry
    // called name, which lies in a subdirectory named after its first letter. The raw bytes are
    // left in bytes_, so a test can check which format tic chose.
    DescriptionOr compile(const std::string& source, const std::string& name,
                          const std::string& options = "") {
        const auto database = (dir_.path() / "db").string();
        // An EXPECT and not an ASSERT, because ASSERT can be used only in functions that return
        // void.
        EXPECT_EQ(testing::compile_terminfo(dir_, database, source, options), 0) << source;
        const auto path = dir_.path() / "db" / name.substr(0, 1) / name;
        bytes_ = test_support::read_file(path);
        return read_terminal_description_file(path.string());
    }
    TempDir dir_;
    std::string bytes_;
};

TEST_F(CompiledDescriptions, MatchTheirSource) {
    const auto result = compile(
        "kyn-colour|compiled test terminal,\n"
        "  am, bce, xenl,\n"
        "  colors#8, cols#80, lines#24, pairs#64,\n"
        "  bold=\\E[1m, op=\\E[39;49m, setab=\\E[4%p1%dm, setaf=\\E[3%p1%dm,\n"
        "  sgr0=\\E[0m, cup=\\E[%i%p1%d;%p2%dH, kf63=\\E[63~, u9=, rmam=\\E[?7l,\n",
        "kyn-colour");
    // The low byte comes first in the file and is enough to tell the formats apart: 0x1A for
    // 16-bit numbers, 0x1E for 32-bit ones. This makes sure the test covers the 16-bit form.
    ASSERT_EQ(static_cast<unsigned char>(bytes_.at(0)), 0432 & 0xFF);
    const auto& description = accepted(result);
    EXPECT_THAT(description.names, ::testing::ElementsAre("kyn-colour", "compiled test terminal"));
    EXPECT_THAT(description.flags, ::testing::UnorderedElementsAre("am", "bce", "xenl"));
    EXPECT_THAT(description.numbers, ::testing::UnorderedElementsAre(::testing::Pair("colors", 8),
                                                                     ::testing::Pair("cols", 80),
                                                                     ::testing::Pair("lines", 24),
                                                                     ::testing::Pair("pairs", 64)));
    // The strings need only contain these pairs, so extra ones in the compiled file are tolerated,
    // while the flags and numbers above must match exactly. The entry u9 is present with an empty
    // value and must not be dropped.
    EXPECT_THAT(
        description.strings,
        ::testing::IsSupersetOf(
            {::testing::Pair("bold", "\x1b[1m"), ::testing::Pair("op", "\x1b[39;49m"),
             ::testing::Pair("setab", "\x1b[4%p1%dm"), ::testing::Pair("setaf", "\x1b[3%p1%dm"),
             ::testing::Pair("sgr0", "\x1b[0m"), ::testing::Pair("cup", "\x1b[%i%p1%d;%p2%dH"),
             ::testing::Pair("kf63", "\x1b[63~"), ::testing::Pair("u9", ""),
             ::testing::Pair("rmam", "\x1b[?7l")}));
}

TEST_F(CompiledDescriptions, ExtendedFormatAndSectionAreRead) {
    // A number above 32767 makes the compiler choose 32-bit numbers; -x keeps the user-defined
    // capability in the extended section after the string table, which the reader skips.
    const auto result = compile(
        "kyn-direct|direct colour test terminal,\n"
        "  colors#0x1000000, pairs#0x10000, RGB, Tc, XT=\\E[X,\n"
        "  setab=\\E[48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm,\n"
        "  setaf=\\E[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm, sgr0=\\E[m,\n",
        "kyn-direct", "-x");
    ASSERT_GE(bytes_.size(), 2U);
    // Rebuilds the magic number from its two bytes, low one first, to prove that tic really wrote
    // the 32-bit format.
    EXPECT_EQ(static_cast<unsigned char>(bytes_[0]) | (static_cast<unsigned char>(bytes_[1]) << 8),
              01036);
    const auto& description = accepted(result);
    EXPECT_EQ(description.numbers.at("colors"), 0x1000000U);
    EXPECT_EQ(description.numbers.at("pairs"), 0x10000U);
    EXPECT_EQ(description.strings.at("sgr0"), "\x1b[m");
    // XT, RGB and Tc are user-defined and sit in the extended section. Their absence, here and in
    // the empty flag set, shows that the reader ignored that section.
    EXPECT_FALSE(description.strings.contains("XT"));
    EXPECT_EQ(description.flags.size(), 0U);
}

// A compiled file stores no names for the standard capabilities; the position alone identifies
// one. A name added or lost in the middle of a list would silently shift all that follow, and
// these entries would catch a shift before them.
TEST(CapabilityNames, KeepTheStandardPositions) {
    EXPECT_EQ(numeric_capability_names[13], "colors");
    EXPECT_EQ(string_capability_names[39], "sgr0");
    EXPECT_EQ(string_capability_names[131], "sgr");
    EXPECT_EQ(string_capability_names[297], "op");
    EXPECT_EQ(string_capability_names[359], "setaf");
    EXPECT_EQ(string_capability_names[360], "setab");
}

// Every capability at its own position is decoded under the name the system's decompiler gives
// it: a file with all flags, numbers and strings set to values that name their position.
TEST(CapabilityNames, AgreeWithTheSystemDecompiler) {
    if (!test_support::has_program("infocmp")) GTEST_SKIP() << "infocmp is not installed";
    DescriptionBytes bytes;
    bytes.names = "allcaps|every capability set";
    bytes.flags.assign(boolean_capability_count, 1);
    // Values start at 1 and differ from each other, so a number decoded under a neighbour's name
    // is noticed.
    for (std::size_t i = 0; i < numeric_capability_count; ++i)
        bytes.number(i, static_cast<std::uint32_t>(i + 1));
    // The letters around the position mark both ends of the value, so a string that is cut short
    // or runs on cannot pass for another one.
    for (std::size_t i = 0; i < string_capability_count; ++i)
        bytes.string(i, "X" + std::to_string(i) + "Y");
    TempDir dir;
    dir.write("db/a/allcaps", bytes.bytes());
    // The option -1 puts each capability on a line of its own, which the parsing below depends on,
    // and -q leaves out the leading comment, so that the names line comes first.
    const auto [status, listing] = test_support::run_command(
        "infocmp -1 -q -A " + test_support::shell_quote((dir.path() / "db").string()) + " allcaps");
    ASSERT_EQ(status, 0);

    std::map<std::string, std::string> decompiled;  // name -> value ("" for a flag)
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);  // the names line
    while (std::getline(lines, line)) {
        // If the line is blank, the search returns npos and the whole line is erased; the check
        // for an empty line below then protects the call to back.
        line.erase(0, line.find_first_not_of(" \t"));
        if (!line.empty() && line.back() == ',') line.pop_back();
        // A number is written as name#value, a string as name=value and a flag as a bare name.
        // With no separator, substr takes the whole line as the name.
        const auto separator = line.find_first_of("=#");
        decompiled[line.substr(0, separator)] =
            separator == std::string::npos ? "" : line.substr(separator + 1);
    }
    // The last entries of each list exist only for the older two-letter database's sake; the
    // decompiler does not show them in this form.
    const auto standard = [](std::string_view name) { return !name.starts_with("OT"); };
    // Takes a copy, since the result passed to accepted is a temporary that is gone after this
    // statement.
    const auto description = accepted(read_terminal_description(bytes.bytes()));
    for (std::size_t i = 0; i < boolean_capability_count; ++i) {
        const std::string name(boolean_capability_names[i]);
        if (standard(name)) {
            EXPECT_TRUE(decompiled.contains(name)) << "flag " << i << " " << name;
        }
        EXPECT_TRUE(description.flags.contains(name));
    }
    for (std::size_t i = 0; i < numeric_capability_count; ++i) {
        const std::string name(numeric_capability_names[i]);
        if (standard(name)) {
            EXPECT_EQ(decompiled[name], std::to_string(i + 1)) << "number " << i;
        }
        EXPECT_EQ(description.numbers.at(name), i + 1);
    }
    for (std::size_t i = 0; i < string_capability_count; ++i) {
        const std::string name(string_capability_names[i]);
        const std::string value = "X" + std::to_string(i) + "Y";
        // The decompiler rewrites the line-drawing map into its canonical order.
        if (standard(name) && name != "acsc") {
            EXPECT_EQ(decompiled[name], value) << "string " << i;
        }
        // Unlike the comparison above, this one includes acsc, because the reader must return the
        // stored bytes without reordering them.
        EXPECT_EQ(description.strings.at(name), value);
    }
}

}  // namespace
}  // namespace harness
