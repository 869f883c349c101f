// Message composition: the placeholder search and the editing of numbers into the
// placeholders, through the single-value and the line entry points. Lines go to a capture
// hook only. Input: a level, the three value arrays, then up to 12 lines.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "lomant/io/output_mod.hpp"

namespace {

std::size_t longest_output = 0;

void ignore_called(std::int32_t, std::string_view) {}
void keep_line(std::string_view line) { longest_output = std::max(longest_output, line.size()); }
void ignore_end() {}

void set_up_capture() {
    static const bool done = [] {
        output_mod::out_io_print_and_capture_setup(false, "UNBUFFERED");
        output_mod::capture_hooks = {ignore_called, keep_line, ignore_end};
        return true;
    }();
    (void)done;
}

// The levels that write something, without the dated ones (their lines carry the clock).
constexpr std::int32_t levels[] = {-1, 0, 2, 3, 4, 6, 7, 8, 9, 10};

void check_search(std::string_view line, std::size_t fmt_len) {
    std::int32_t n = -5, ix1 = -5, ix2 = -5;
    std::string fmt(fmt_len, ' ');
    rt::logical found;
    char letter = ' ';
    output_mod::find_format(line, n, fmt, ix1, ix2, found, &letter);
    FUZZ_CHECK(fmt.size() == fmt_len);
    if (!found.is_true()) return;
    // Positions from 1: ix1 before the opening backslash, ix2 after the closing one.
    FUZZ_CHECK(ix1 >= 0 && ix2 >= ix1 + 4 && static_cast<std::size_t>(ix2) <= line.size() + 1);
    FUZZ_CHECK(line[static_cast<std::size_t>(ix1)] == '\\' &&
               line[static_cast<std::size_t>(ix2) - 2] == '\\');
    FUZZ_CHECK(n >= 0);
    FUZZ_CHECK(std::string_view("EFGILOZ").find(letter) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up_capture();
    fuzz::input in(data, size);
    const std::int32_t level = levels[in.byte() % std::size(levels)];
    // Each array: a count byte; 255 leaves the array out.
    const std::uint8_t nr = in.byte(), ni = in.byte(), nl = in.byte();
    std::vector<double> reals(nr == 255 ? 0 : nr % 16);
    for (double& v : reals) v = in.value<double>();
    std::vector<std::int32_t> ints(ni == 255 ? 0 : ni % 16);
    for (std::int32_t& v : ints) v = in.value<std::int32_t>();
    std::vector<rt::logical> logicals(nl == 255 ? 0 : nl % 16);
    for (rt::logical& v : logicals) v = rt::logical::from_word(in.value<std::int32_t>());
    std::vector<std::string> lines;
    while (!in.empty() && lines.size() < 12) lines.emplace_back(in.line());
    if (lines.empty()) lines.emplace_back();

    std::size_t longest_input = 0;
    for (const std::string& line : lines) {
        check_search(line, 20);
        check_search(line, 40);
        longest_input = std::max(longest_input, line.size());
    }

    longest_output = 0;
    const double r = reals.empty() ? 1.0 : reals[0];
    const std::int32_t i = ints.empty() ? 1 : ints[0];
    output_mod::out_io_real(level, "fuzz_real", lines[0], r);
    output_mod::out_io_int(level, "fuzz_int", lines[0], i);
    output_mod::out_io_logical(level, "fuzz_logical", lines[0], rt::logical(i % 2 != 0));

    output_mod::lines_options options;
    if (nr != 255) options.r_array = output_mod::r_span(reals);
    if (ni != 255) options.i_array = output_mod::i_span(ints);
    if (nl != 255) options.l_array = output_mod::l_span(logicals);
    output_mod::out_io_lines(level, "fuzz_lines", lines, options);
    // A composed line is cut to its line's length plus 100, indented by at most 40.
    FUZZ_CHECK(longest_output <= std::max<std::size_t>(longest_input, 40) + 100 + 40);
    return 0;
}
