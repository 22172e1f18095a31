// Checks the UTF-8 decoder and repair against a reference decoder written here from the
// Unicode standard's table of well-formed byte sequences and its maximal-subpart rule: the
// repair of a whole input, the same repair fed in pieces cut where the fuzzer chooses, the
// validity test, the decoding of one character at every position and the boundary-respecting
// prefix. Run:
//   utf8_repair_fuzz -max_total_time=600 CORPUS_DIR harness/core/fuzz/utf8_repair_seeds
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/utf8.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using namespace test_support::fuzz;

// The longest prefix of at most `limit` bytes made of whole characters, an ill-formed byte
// counting as one.
std::size_t reference_prefix_length(std::string_view bytes, std::size_t limit) {
    std::size_t end = 0;
    while (end < bytes.size()) {
        const ReferenceStep step = reference_step(bytes, end);
        const std::size_t length = step.character ? step.length : 1;
        if (end + length > limit) break;
        end += length;
    }
    return end;
}

void expect(bool holds, const char* what) {
    if (!holds) fail("utf8_repair_fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Cut points and the prefix limit come from the end of the input, the text is the rest.
    const std::vector<std::size_t> cuts = consume_cut_points(provider);
    const auto limit = provider.ConsumeIntegralInRange<std::size_t>(0, 4096);
    const std::string text = provider.ConsumeRemainingBytesAsString();
    const std::string_view bytes = text;

    const ReferenceRepair expected = reference_repair(bytes);
    const std::string repaired = harness::repair_utf8(bytes);
    expect(repaired == expected.text, "repair_utf8 differs from the reference");
    expect(harness::is_valid_utf8(bytes) == expected.valid,
           "is_valid_utf8 differs from the reference");
    expect(harness::is_valid_utf8(repaired), "the repaired text is not valid");
    expect(reference_repair(repaired).valid, "the repaired text is not valid for the reference");

    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const harness::Utf8Character decoded = harness::decode_utf8(bytes, at);
        const ReferenceStep step = reference_step(bytes, at);
        const std::size_t length = step.character ? step.length : 0;
        const char32_t code = step.character ? step.code : 0;
        expect(decoded.length == length && decoded.code == code,
               "decode_utf8 differs from the reference");
    }

    const std::size_t prefix = harness::utf8_prefix_length(bytes, limit);
    expect(prefix == reference_prefix_length(bytes, limit),
           "utf8_prefix_length differs from the reference");

    // In pieces: every view is a non-empty run of whole characters, and the views, read only
    // after the last piece and finish(), spell the repair of the whole.
    harness::Utf8Repairer repairer;
    std::vector<std::string_view> views;
    const auto collect = [&views](std::string_view view) {
        expect(!view.empty(), "the repairer emitted an empty view");
        views.push_back(view);
    };
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        const std::size_t end = std::min(cut, bytes.size());
        if (end < start) continue;
        repairer.repair_piece(bytes.substr(start, end - start), collect);
        start = end;
    }
    repairer.repair_piece(bytes.substr(start), collect);
    repairer.finish(collect);
    std::string joined;
    for (const std::string_view view : views) {
        expect(reference_repair(view).valid, "the repairer emitted a view of partial characters");
        joined.append(view);
    }
    expect(joined == expected.text, "the repair in pieces differs from the repair of the whole");
    return 0;
}
