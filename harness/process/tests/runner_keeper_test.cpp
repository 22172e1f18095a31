// The launch request a guard reads from the harness: what is encoded reads back, and anything
// cut short or grown reads as nothing.
#include "harness/process/runner_keeper.hpp"

#include <gtest/gtest.h>

#include <string>

namespace harness {
namespace {

TEST(LaunchRequest, ReadsBackWholeAndNothingElseReads) {
    keeper::Launch launch;
    launch.path = "/opt/kyn/bin/kyn-host-e2e";
    launch.arguments = {launch.path, "", std::string("with\0nul", 8)};
    launch.environment = {"A=1", "KYN_HOST_TEST_TILE=1471", "EMPTY="};
    launch.group = 4242;
    launch.grace = std::chrono::milliseconds(86'400'000);
    const std::string bytes = keeper::encode_launch(launch);
    // The first four bytes say how long the rest is.
    ASSERT_GE(bytes.size(), 4U);
    const std::string fields = bytes.substr(4);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8U,
              fields.size() & 0xFFFFU);
    EXPECT_EQ(keeper::decode_launch(fields), launch);
    EXPECT_EQ(keeper::decode_launch(""), std::nullopt);
    for (std::size_t cut = 0; cut < fields.size(); ++cut)
        EXPECT_EQ(keeper::decode_launch(fields.substr(0, cut)), std::nullopt) << cut;
    EXPECT_EQ(keeper::decode_launch(fields + "x"), std::nullopt);
    // A count far beyond what follows is refused rather than allocated.
    std::string huge = fields.substr(0, 4 + launch.path.size());
    huge += std::string("\xff\xff\xff\x7f", 4);
    EXPECT_EQ(keeper::decode_launch(huge), std::nullopt);
}

}  // namespace
}  // namespace harness
