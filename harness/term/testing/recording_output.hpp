// A report destination in memory, for the tests of whatever writes to one.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/core/io_error.hpp"
#include "harness/term/output.hpp"

namespace harness::testing {

// An Output that keeps every byte written (`text`), each write call's bytes apart (`writes`) and
// the bytes between consecutive flushes (`pieces`). It can play a colour terminal: colour
// sequences show as "<fgN>" and "<reset>", or "<fgN#k>" and "<reset#k>" for the k-th sequence
// asked for when `number_colours` is set. And it fails on cue: its n-th write call (counted from
// 1), and with `keep_failing` every write call after it too, or its n-th flush, with EPIPE; its
// n-th colour sequence with an invalid-data error (colour_error).
class RecordingOutput final : public Output {
public:
    explicit RecordingOutput(bool colour_terminal = false) : colour_terminal_(colour_terminal) {}

    IoResult write(std::string_view bytes) override {
        ++write_calls;
        if (fail_write_at != 0 &&
            (write_calls == fail_write_at || (keep_failing && write_calls > fail_write_at))) {
            ++failed_writes;
            return IoError{EPIPE};
        }
        text.append(bytes);
        writes.emplace_back(bytes);
        pending_.append(bytes);
        return std::nullopt;
    }
    IoResult flush() override {
        ++flushes;
        if (flushes == fail_flush_at) return IoError{EPIPE};
        pieces.push_back(std::move(pending_));
        pending_.clear();
        return std::nullopt;
    }
    [[nodiscard]] bool is_colour_terminal() const override { return colour_terminal_; }
    IoOr<std::string> foreground_sequence(std::uint32_t colour) override {
        return colour_sequence("<fg" + std::to_string(colour));
    }
    IoOr<std::string> reset_sequence() override { return colour_sequence("<reset"); }

    // The error the n-th colour sequence fails with.
    static IoError colour_error(std::size_t n) {
        return IoError::invalid_data("sequence " + std::to_string(n));
    }

    std::string text;                 // every byte written, colour markers included
    std::vector<std::string> writes;  // the bytes of each write call that went through
    std::vector<std::string> pieces;  // the bytes between consecutive flushes
    std::size_t write_calls = 0;      // failed ones included
    std::size_t failed_writes = 0;
    std::size_t flushes = 0;
    std::size_t fail_write_at = 0;  // 0: never fail
    bool keep_failing = false;      // every write call after the failing one fails too
    std::size_t fail_flush_at = 0;  // 0: never fail
    std::size_t colour_requests = 0;
    std::size_t fail_colour_at = 0;  // 0: never fail
    bool number_colours = false;

private:
    IoOr<std::string> colour_sequence(const std::string& start) {
        ++colour_requests;
        if (colour_requests == fail_colour_at) return colour_error(colour_requests);
        return start + (number_colours ? "#" + std::to_string(colour_requests) : "") + ">";
    }

    bool colour_terminal_;
    std::string pending_;
};

}  // namespace harness::testing
