// Holds the block-at-a-time serialisers to the byte-at-a-time code they replaced
// (harness/core/utf8_reference.hpp, harness/report/serialisers_reference.hpp) on arbitrary bytes:
// UTF-8 check and repair, whole and in pieces; JSON escaping of raw bytes and of captured output
// (repair and escaping), whole and in pieces; CDATA wrapping, whole and in pieces. Every result
// must be the reference's, byte for byte.
//
// The fast code treats a text in blocks of 64 bytes, so where a byte falls in its block matters
// as much as the byte: the text is the input shifted by up to 63 plain bytes and repeated up to
// four times, so that each case meets every offset and runs across block edges. Run:
//   serialiser_differential_fuzz -max_total_time=600 CORPUS_DIR \
//       harness/report/fuzz/serialiser_differential_seeds
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/utf8.hpp"
#include "harness/core/utf8_reference.hpp"
#include "harness/report/json.hpp"
#include "harness/report/serialisers_reference.hpp"
#include "harness/report/xml.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using namespace test_support::fuzz;

void expect(bool holds, const char* what) {
    if (!holds) fail("serialiser_differential_fuzz", what);
}

// `text` cut at `cuts` (clamped to its size), in order; empty pieces included.
std::vector<std::string_view> pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        const std::size_t end = std::min(cut, text.size());
        result.push_back(text.substr(start, end - start));
        start = end;
    }
    result.push_back(text.substr(start));
    return result;
}

template <class Repairer>
std::string repair_in_pieces(const std::vector<std::string_view>& parts) {
    Repairer repairer;
    std::vector<std::string_view> views;
    const auto collect = [&views](std::string_view view) { views.push_back(view); };
    for (const std::string_view part : parts) repairer.repair_piece(part, collect);
    repairer.finish(collect);
    // The views stay valid until the repairer goes: join them only now.
    std::string joined;
    for (const std::string_view view : views) {
        expect(!view.empty(), "the repairer emitted an empty view");
        joined.append(view);
    }
    return joined;
}

template <class Writer>
std::string cdata_in_pieces(const std::vector<std::string_view>& parts) {
    std::string out = "<a>";
    Writer writer;
    writer.begin(out);
    for (const std::string_view part : parts) writer.add(part, out);
    writer.end(out);
    return out;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The cut points, the shift and the repeat come from the end of the input; the rest is the
    // text.
    const std::vector<std::size_t> cuts = consume_cut_points(provider);
    const auto shift = provider.ConsumeIntegralInRange<std::size_t>(0, 63);
    const auto repeat = provider.ConsumeIntegralInRange<std::size_t>(1, 4);
    const std::string body = provider.ConsumeRemainingBytesAsString();
    std::string text(shift, 'a');
    for (std::size_t k = 0; k < repeat; ++k) text += body;
    const std::vector<std::string_view> parts = pieces(text, cuts);

    // UTF-8.
    expect(harness::is_valid_utf8(text) == harness::reference::is_valid_utf8(text),
           "is_valid_utf8 differs from the reference");
    const std::string repaired = harness::reference::repair_utf8(text);
    expect(harness::repair_utf8(text) == repaired, "repair_utf8 differs from the reference");
    expect(repair_in_pieces<harness::Utf8Repairer>(parts) ==
               repair_in_pieces<harness::reference::Utf8Repairer>(parts),
           "Utf8Repairer differs from the reference");

    // JSON: raw bytes escaped as they are, and captured output repaired and escaped; both
    // appended after what the string holds.
    std::string expected = "x";
    harness::reference::append_json_escaped(expected, text);
    std::string escaped = "x";
    harness::append_json_escaped(escaped, text);
    expect(escaped == expected, "append_json_escaped differs from the reference");

    expected = "x";
    harness::reference::append_json_repaired(expected, text);
    std::string whole = "x";
    harness::JsonStringWriter writer;
    writer.add(text, whole);
    writer.end(whole);
    expect(whole == expected, "JsonStringWriter differs from the reference");
    std::string streamed = "x";
    harness::JsonStringWriter streaming;
    for (const std::string_view part : parts) streaming.add(part, streamed);
    streaming.end(streamed);
    expect(streamed == expected, "JsonStringWriter in pieces differs from the reference");
    // Into chunks (a large captured output), the same bytes.
    harness::CapturedOutput chunks("x");
    harness::JsonStringWriter chunked;
    for (const std::string_view part : parts) chunked.add(part, chunks);
    chunked.end(chunks);
    expect(chunks == expected, "JsonStringWriter into chunks differs from the reference");

    // CDATA.
    expect(harness::wrap_cdata(text) == harness::reference::wrap_cdata(text),
           "wrap_cdata differs from the reference");
    expect(cdata_in_pieces<harness::CdataWriter>(parts) ==
               cdata_in_pieces<harness::reference::CdataWriter>(parts),
           "CdataWriter in pieces differs from the reference");
    return 0;
}
