/*
 * Splits the arguments into counted options, their values and free arguments in a single
 * left-to-right pass. The loop in run() sorts each argument by its leading dashes, and both option
 * forms end in occurrence(), which alone records counts and values. The cursor next_ is shared,
 * because an option may take the following argument as its value. The first error ends the parse
 * and discards the partial result; repeats are checked only after the whole scan.
 */
#include "harness/cli/tokenizer.hpp"

#include "harness/core/utf8.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace harness {
namespace {

// The length of the character that starts `text`, so an unknown letter is named whole even
// when it is not ASCII; a byte that starts no valid sequence counts alone.
std::size_t character_length(std::string_view text) {
    return std::max<std::size_t>(decode_utf8(text, 0).length, 1);
}

OptionError unrecognized(std::string_view name) {
    return {"Unrecognized option: '" + std::string(name) + "'"};
}

class Tokenizer {
public:
    explicit Tokenizer(std::span<const std::string> arguments) : arguments_(arguments) {}

    std::variant<TokenizedArguments, OptionError> run() {
        while (next_ < arguments_.size()) {
            // The cursor moves on before the argument is handled, so occurrence() finds a separate
            // value at next_.
            const std::string& argument = arguments_[next_++];
            std::optional<OptionError> error;
            if (argument == "--") {
                while (next_ < arguments_.size())
                    result_.free_arguments.push_back(arguments_[next_++]);
            } else if (argument.size() < 2 || argument[0] != '-') {
                // An empty argument and a lone "-" are too short to name an option, so they land
                // here too.
                result_.free_arguments.push_back(argument);
            } else if (argument[1] == '-') {
                error = long_option(std::string_view(argument).substr(2));
            } else {
                error = letter_cluster(std::string_view(argument).substr(1));
            }
            if (error) return *std::move(error);
        }
        // Checked last, so an unknown option or a missing value anywhere on the line is reported
        // ahead of a repeat.
        if (auto error = repeated_option()) return *std::move(error);
        return std::move(result_);
    }

private:
    std::optional<OptionError> long_option(std::string_view body) {
        const auto equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> attached;
        // An attached value may be empty: "--name=" gives an empty value, while "--name" gives
        // none and may take the next argument.
        if (equals != std::string_view::npos) attached = body.substr(equals + 1);
        // A one-character name is a letter spelt long: --h is -h.
        const auto id = name.size() == 1 ? find_option_by_letter(name) : find_option_by_word(name);
        if (!id) return unrecognized(name);
        return occurrence(*id, name, attached);
    }

    std::optional<OptionError> letter_cluster(std::string_view letters) {
        // Every letter up to the first value-taking one must be known before any takes effect.
        std::vector<std::pair<OptionId, std::string_view>> named;
        std::size_t position = 0;
        while (position < letters.size()) {
            const std::string_view letter =
                letters.substr(position, character_length(letters.substr(position)));
            position += letter.size();
            const auto id = find_option_by_letter(letter);
            if (!id) return unrecognized(letter);
            named.emplace_back(*id, letter);
            // Stops with position just past this letter, so what follows is its value and is never
            // looked up as letters.
            if (option_spec(*id).takes_value()) break;
        }
        for (const auto& [id, letter] : named) {
            std::optional<std::string_view> rest;
            // Only the last entry of named can take a value. If a is a flag and o takes a value,
            // "-aofile" stops at position 2 and o gets "file"; "-ao" leaves nothing, so o takes
            // the next argument.
            if (option_spec(id).takes_value() && position < letters.size())
                rest = letters.substr(position);
            if (auto error = occurrence(id, letter, rest)) return error;
        }
        return std::nullopt;
    }

    std::optional<OptionError> occurrence(OptionId id, std::string_view typed,
                                          std::optional<std::string_view> attached) {
        const auto index = static_cast<std::size_t>(id);
        if (!option_spec(id).takes_value()) {
            if (attached)
                return OptionError{"Option '" + std::string(typed) + "' does not take an argument"};
            ++result_.counts[index];
            return std::nullopt;
        }
        std::string value;
        if (attached) {
            value = std::string(*attached);
        } else if (next_ < arguments_.size()) {
            value = arguments_[next_++];  // whatever it looks like, even "--"
        } else {
            return OptionError{"Argument to option '" + std::string(typed) + "' missing"};
        }
        // Counted only once a value is in hand, so for a value-taking option the count equals the
        // number of stored values.
        ++result_.counts[index];
        result_.values[index].push_back(std::move(value));
        return std::nullopt;
    }

    [[nodiscard]] std::optional<OptionError> repeated_option() const {
        const auto table = option_table();
        // Counts are indexed by OptionId and the table by row, so the rows must stand in OptionId
        // order.
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].arity != Arity::Repeatable && result_.counts[i] > 1)
                return OptionError{"Option '" + std::string(table[i].display_name()) +
                                   "' given more than once"};
        }
        return std::nullopt;
    }

    // A view, not a copy: the caller's strings must outlive the tokenizer.
    std::span<const std::string> arguments_;
    std::size_t next_ = 0;
    TokenizedArguments result_;
};

}  // namespace

std::variant<TokenizedArguments, OptionError> tokenize_arguments(
    std::span<const std::string> arguments) {
    return Tokenizer(arguments).run();
}

}  // namespace harness
