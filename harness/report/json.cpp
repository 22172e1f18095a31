#include "harness/report/json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "harness/core/byte_blocks.hpp"
#include "harness/core/utf8_sequence.hpp"

namespace harness {
namespace {

// What stands for one ASCII byte: its escape, padded so that one 8-byte move writes it, or
// nothing (size 0) when it is copied as it is.
struct Escape {
    std::array<char, 8> text{};
    std::size_t size = 0;
};

constexpr std::array<Escape, 128> make_escapes() {
    constexpr char hex[] = "0123456789abcdef";
    std::array<Escape, 128> table{};
    const auto set = [&table](std::size_t byte, std::string_view text) {
        for (std::size_t k = 0; k < text.size(); ++k) table[byte].text[k] = text[k];
        table[byte].size = text.size();
    };
    for (std::size_t byte = 0; byte < 0x20; ++byte) {
        const char text[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
        set(byte, std::string_view(text, sizeof text));
    }
    set('\b', "\\b");
    set('\t', "\\t");
    set('\n', "\\n");
    set('\f', "\\f");
    set('\r', "\\r");
    set('"', "\\\"");
    set('\\', "\\\\");
    set(0x7F, "\\u007f");
    return table;
}

constexpr std::array<Escape, 128> kEscapes = make_escapes();

// Escaping for block_serialiser::run (see there), with the UTF-8 repair when `kRepair`; without
// it, bytes from 0x80 up are copied like any other.
template <bool kRepair>
struct JsonStep {
    using Stops = byte_blocks::Stops<kRepair, byte_blocks::Controls::All, '"', '\\', '\x7f'>;
    static constexpr std::size_t kMostPerBlock =
        6 * byte_blocks::kBlock + block_serialiser::kMostPast + 32;

    bool last = true;  // whether a character cut short by the end is final

    static void copy(char*& o, const char* from, std::size_t size) {
        byte_blocks::copy_short(o, from, size);
        o += size;
    }

    [[nodiscard]] std::size_t step(const char* at, const char* end, char*& o) const {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x80) {
            const Escape& escape = kEscapes[byte];
            std::memcpy(o, escape.text.data(), escape.text.size());
            o += escape.size;
            return 1;
        }
        if constexpr (!kRepair) {
            *o++ = *at;  // not reached: without the repair, such bytes are not stops
            return 1;
        }
        utf8::Sequence sequence = utf8::sequence_at(at, end);
        if (sequence.length == 0) {
            if (sequence.cut && !last) return 0;
            std::memcpy(o, utf8::kReplacement.data(), utf8::kReplacement.size());
            o += utf8::kReplacement.size();
            return sequence.subpart;
        }
        // Well-formed characters, copied one after another while they last.
        return block_serialiser::copy_characters(
            at, end, sequence, o, [](const char*, const utf8::Sequence&) { return true; });
    }
};

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
    block_serialiser::Staging staging(out);
    JsonStep<false> step;
    block_serialiser::run(text.data(), text.data() + text.size(), step, staging);
    staging.flush();
}

std::string escape_json(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    append_json_escaped(out, text);
    return out;
}

template <class Out>
void JsonStringWriter::add_to(std::string_view bytes, Out& out) {
    block_serialiser::Staging staging(out);
    JsonStep<true> step;
    step.last = false;
    held_.feed(bytes, [&](const char* begin, const char* end) {
        return block_serialiser::run(begin, end, step, staging);
    });
    staging.flush();
}

template <class Out>
void JsonStringWriter::end_to(Out& out) {
    block_serialiser::Staging staging(out);
    JsonStep<true> step;
    const std::string_view held = held_.bytes();
    block_serialiser::run(held.data(), held.data() + held.size(), step, staging);
    staging.flush();
    held_.clear();
}

void JsonStringWriter::add(std::string_view bytes, std::string& out) {
    // Room for an escape in every eighth byte at once: growing in steps would copy the text
    // again each time.
    out.reserve(out.size() + bytes.size() + bytes.size() / 8);
    add_to(bytes, out);
}

void JsonStringWriter::add(std::string_view bytes, CapturedOutput& out) {
    add_to(bytes, out);
}

void JsonStringWriter::end(std::string& out) {
    end_to(out);
}

void JsonStringWriter::end(CapturedOutput& out) {
    end_to(out);
}

}  // namespace harness
