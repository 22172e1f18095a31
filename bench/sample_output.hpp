// Text shaped like what tests print: 64-byte ASCII lines, with now and then a two-byte UTF-8
// character, a quotation mark, a tab, an escape byte and a stray invalid byte, so that every
// serialiser meets the cases it has to transform but mostly copies.
#pragma once

#include <cstddef>
#include <string>

namespace bench_sample {

inline std::string sample_output(std::size_t size) {
    static constexpr char kLine[] =
        "step 17 of the exchange: tile 1471 sent 4096 bytes \xC3\xA9 \"ok\" all\t\n";
    static_assert(sizeof kLine - 1 == 64);
    std::string text;
    text.reserve(size + sizeof kLine);
    while (text.size() < size) text += kLine;
    text.resize(size);
    // One escape byte and one invalid byte per 4 KiB, away from the UTF-8 pairs.
    for (std::size_t at = 2048; at + 1 < size; at += 4096) {
        text[at] = '\x1B';
        text[at + 1] = '\xFF';
    }
    return text;
}

}  // namespace bench_sample
