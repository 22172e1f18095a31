#include "harness/core/byte_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace harness {
namespace {

using byte_blocks::Controls;
using byte_blocks::kBlock;

// Every byte value at every place of a block otherwise of one filler, for each set of stops the
// serialisers use: the mask answers as stops_at does byte by byte, on the SSE2 path and on the
// portable one alike. The fillers are bytes that a signed comparison or a neighbour could
// confuse with a stop.
template <class Stops>
void expect_masks_follow_the_bytes(const char* name) {
    for (const char filler : {'a', '\x00', '\x1f', '\x20', '\x7f', '\x80', '\xff'}) {
        std::string block(kBlock, filler);
        const std::uint64_t fillers =
            Stops::stops_at(static_cast<unsigned char>(filler)) ? ~std::uint64_t{0} : 0;
        for (std::size_t place = 0; place < kBlock; ++place) {
            for (unsigned value = 0; value < 256; ++value) {
                block[place] = static_cast<char>(value);
                const std::uint64_t bit = std::uint64_t{1} << place;
                const std::uint64_t expected =
                    (fillers & ~bit) |
                    (Stops::stops_at(static_cast<unsigned char>(value)) ? bit : 0);
                ASSERT_EQ(Stops::portable_mask(block.data()), expected)
                    << name << ": filler " << int(filler) << " place " << place << " value "
                    << value;
#if defined(__SSE2__)
                ASSERT_EQ(Stops::sse2_mask(block.data()), expected)
                    << name << ": filler " << int(filler) << " place " << place << " value "
                    << value;
#endif
                ASSERT_EQ(Stops::mask(block.data()), expected) << name;
            }
            block[place] = filler;
        }
    }
}

TEST(ByteBlocks, MasksFollowTheBytesOnEveryPath) {
    expect_masks_follow_the_bytes<byte_blocks::Stops<true, Controls::None>>("UTF-8");
    expect_masks_follow_the_bytes<byte_blocks::Stops<true, Controls::All, '"', '\\', '\x7f'>>(
        "JSON with repair");
    expect_masks_follow_the_bytes<byte_blocks::Stops<false, Controls::All, '"', '\\', '\x7f'>>(
        "JSON of raw bytes");
    expect_masks_follow_the_bytes<byte_blocks::Stops<true, Controls::AllButTab, ']', '<'>>("CDATA");
}

// The sets themselves, as the serialisers need them.
TEST(ByteBlocks, StopsAreTheBytesEachSerialiserTransforms) {
    using Json = byte_blocks::Stops<false, Controls::All, '"', '\\', '\x7f'>;
    using Cdata = byte_blocks::Stops<true, Controls::AllButTab, ']', '<'>;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        EXPECT_EQ(Json::stops_at(b), byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F)
            << byte;
        EXPECT_EQ(Cdata::stops_at(b),
                  byte >= 0x80 || (byte < 0x20 && byte != '\t') || byte == ']' || byte == '<')
            << byte;
    }
}

}  // namespace
}  // namespace harness
