// Figures gathered over rounds, and the plain-text tables they are printed in.
#pragma once

#include <string>
#include <vector>

namespace bench_report {

// The figures one measurement gave over the rounds, or why it has none.
class Series {
public:
    void add(double value) { values_.push_back(value); }
    void fail(std::string problem);

    [[nodiscard]] bool usable() const { return problem_.empty() && !values_.empty(); }
    [[nodiscard]] const std::string& problem() const { return problem_; }
    [[nodiscard]] double median() const;
    [[nodiscard]] double min() const;
    [[nodiscard]] double max() const;
    // (max - min) / median: how far apart the rounds were.
    [[nodiscard]] double spread() const;

private:
    std::vector<double> values_;
    std::string problem_;
};

// Rounds further apart than this get a mark and a note: something else was using the machine.
inline constexpr double kNoisySpread = 0.10;

// How many figures printed so far were marked as noisy.
[[nodiscard]] int noisy_figures();

std::string duration_text(double seconds);
std::string nanoseconds_text(double nanoseconds);
std::string mib_text(double bytes);
std::string ratio_text(double ratio);
std::string percent_text(double fraction);

// One titled table with notes under it; the first column is left-aligned, the others right.
class Section {
public:
    explicit Section(std::string title) : title_(std::move(title)) {}

    void columns(std::vector<std::string> header) { header_ = std::move(header); }
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    // Adds a note under the table, once however often it is given.
    void note(std::string text);

    // The series' median as `format` writes it, marked with a leading "~" (with a note naming
    // `label`) when the rounds were far apart, or "failed" (with a note saying why).
    std::string median_cell(const Series& series, std::string (*format)(double),
                            const std::string& label);
    // numerator.median() / denominator.median(), or "-" when either has no figure.
    static std::string ratio_cell(const Series& numerator, const Series& denominator);

    void print() const;

private:
    std::string title_;
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::string> notes_;
};

}  // namespace bench_report
