// A colour terminal whose every byte is caught in memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "harness/core/posix.hpp"
#include "harness/term/colour_terminal.hpp"
#include "harness/term/terminal_description.hpp"

namespace harness::testing {

// Everything a ColourTerminal writes, caught in an in-memory file.
class CapturedTerminal {
public:
    explicit CapturedTerminal(TerminalDescription description)
        : fd_(::memfd_create("captured", MFD_CLOEXEC)) {
        if (!fd_.is_open()) throw std::runtime_error("memfd_create failed");
        terminal_ = std::make_unique<ColourTerminal>(std::move(description), fd_.get());
    }
    ColourTerminal& terminal() { return *terminal_; }

    // The bytes written since the last call.
    std::string take() {
        std::string bytes;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::pread(fd_.get(), buffer, sizeof buffer, taken_)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
            taken_ += count;
        }
        return bytes;
    }

private:
    UniqueFd fd_;  // outlives the terminal that writes to it
    off_t taken_ = 0;
    std::unique_ptr<ColourTerminal> terminal_;
};

}  // namespace harness::testing
