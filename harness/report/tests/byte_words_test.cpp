#include "harness/report/byte_words.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace harness {
namespace {

// Every byte value at every place of a word otherwise of ordinary letters, and next to bytes
// that a borrow could disturb (0x00, 0x80, 0xFF): the word answers as its bytes one by one do.
TEST(ByteWords, AnswerAsTheBytesOneByOne) {
    for (const char filler : {'a', '\x00', '\x80', '\xFF'}) {
        for (std::size_t place = 0; place < 8; ++place) {
            for (unsigned value = 0; value < 256; ++value) {
                std::string bytes(8, filler);
                bytes[place] = static_cast<char>(value);
                const std::uint64_t word = byte_words::load(bytes, 0);
                for (const std::uint8_t wanted :
                     std::array<std::uint8_t, 6>{0x00, 0x0A, 0x22, 0x5C, 0x7F, 0xEF}) {
                    bool expected = false;
                    for (const char byte : bytes)
                        expected = expected || static_cast<std::uint8_t>(byte) == wanted;
                    EXPECT_EQ(byte_words::has(word, wanted), expected)
                        << "filler " << int(filler) << " place " << place << " value " << value;
                }
                for (const std::uint8_t limit : std::array<std::uint8_t, 3>{0x01, 0x20, 0x80}) {
                    bool expected = false;
                    for (const char byte : bytes)
                        expected = expected || static_cast<std::uint8_t>(byte) < limit;
                    EXPECT_EQ(byte_words::has_below(word, limit), expected)
                        << "filler " << int(filler) << " place " << place << " value " << value;
                }
            }
        }
    }
}

}  // namespace
}  // namespace harness
