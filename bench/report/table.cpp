/*
 * Reduces the figures of several rounds to medians, extremes and spread, writes them with units
 * and lays them out as a text table. A caller fills Series, turns them into cells with median_cell
 * and ratio_cell and hands those to row. print comes last, since making a cell may add a note.
 * Noisy cells also raise a file-wide count that noisy_figures reads.
 */
#include "bench/report/table.hpp"

#include <algorithm>
#include <cstdio>

namespace bench_report {

namespace {

// Counts over all sections; median_cell raises it once per distinct noisy note in a section.
int noisy_count = 0;

std::string printed(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return std::string(text) + unit;
}

}  // namespace

int noisy_figures() {
    return noisy_count;
}

void Series::fail(std::string problem) {
    // Later problems are dropped; the first is the one reported.
    if (problem_.empty()) problem_ = std::move(problem);
}

double Series::median() const {
    // Sorts a copy, so values_ stays in round order. An even count averages the middle two: 1, 2,
    // 4, 8 gives 3. The series must not be empty.
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

double Series::min() const {
    return *std::min_element(values_.begin(), values_.end());
}

double Series::max() const {
    return *std::max_element(values_.begin(), values_.end());
}

double Series::spread() const {
    const double middle = median();
    // A median of 0, possible for CPU time, gives 0 instead of a division by zero.
    return middle > 0 ? (max() - min()) / middle : 0;
}

std::string duration_text(double seconds) {
    if (seconds >= 10) return printed(seconds, 1, " s");
    if (seconds >= 1) return printed(seconds, 2, " s");
    if (seconds >= 0.1) return printed(seconds * 1e3, 0, " ms");
    if (seconds >= 0.01) return printed(seconds * 1e3, 1, " ms");
    if (seconds >= 0.001) return printed(seconds * 1e3, 2, " ms");
    return printed(seconds * 1e6, 1, " us");
}

std::string nanoseconds_text(double nanoseconds) {
    return printed(nanoseconds, 2, " ns");
}

std::string mib_text(double bytes) {
    return printed(bytes / (1 << 20), 1, " MiB");
}

std::string ratio_text(double ratio) {
    // Decimals shrink as the ratio grows: 123.4 prints as 123, 12.34 as 12.3 and 0.05 as 0.0500.
    return printed(ratio, ratio >= 100 ? 0 : ratio >= 10 ? 1 : ratio >= 0.1 ? 2 : 4, "");
}

std::string percent_text(double fraction) {
    return printed(fraction * 100, fraction >= 0.1 ? 0 : fraction >= 0.001 ? 2 : 4, "%");
}

std::string Section::median_cell(const Series& series, std::string (*format)(double),
                                 const std::string& label) {
    // A problem comes before the empty check, so a failed series says failed and one that was
    // never run shows a dash without a note.
    if (!series.problem().empty()) {
        note(label + ": " + series.problem());
        return "failed";
    }
    if (!series.usable()) return "-";
    if (series.spread() <= kNoisySpread) return format(series.median());
    const std::string text = "~ " + label + ": rounds " + percent_text(series.spread()) +
                             " apart (" + format(series.min()) + " to " + format(series.max()) +
                             ")";
    // A series shown in several rows is one noisy figure.
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) {
        ++noisy_count;
        note(text);
    }
    std::string marked("~");
    marked += format(series.median());
    return marked;
}

std::string Section::ratio_cell(const Series& numerator, const Series& denominator) {
    if (!numerator.usable() || !denominator.usable() || denominator.median() <= 0) return "-";
    return ratio_text(numerator.median() / denominator.median());
}

void Section::note(std::string text) {
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end())
        notes_.push_back(std::move(text));
}

void Section::print() const {
    // The header fixes the column count: cells beyond it are neither measured nor printed, and a
    // shorter row just ends early.
    std::vector<std::size_t> widths(header_.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    };
    measure(header_);
    for (const auto& cells : rows_) measure(cells);
    const auto print_row = [&widths](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            // widths covers every printed cell, so this subtraction cannot go below zero.
            const std::string padding(widths[i] - cells[i].size(), ' ');
            line += i == 0 ? cells[i] + padding : "   " + padding + cells[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("  %s\n", line.c_str());
    };
    std::printf("\n%s\n", title_.c_str());
    print_row(header_);
    for (const auto& cells : rows_) print_row(cells);
    for (const std::string& text : notes_) std::printf("  note: %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace bench_report
