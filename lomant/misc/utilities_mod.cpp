/*
 * Resolves optional arguments to their defaults, reads a logical from text, and turns a logical
 * into a fixed-width label. The option helpers return the supplied value when there is one, and
 * the default otherwise. The parser upper-cases and trims a copy of the text, then compares it
 * with fixed spellings. The label helper chooses a text and fits it into 8 characters.
 */
#include "lomant/misc/utilities_mod.hpp"

#include <array>

#include "lomant/string/str_upcase.hpp"
#include "lomant/string/string_trim.hpp"
#include "runtime/text.hpp"

namespace utilities_mod {

std::int32_t integer_option(std::int32_t integer_default, std::optional<std::int32_t> opt_integer) {
    return opt_integer ? *opt_integer : integer_default;
}

// The 32-bit word passes unchanged: no test, no normalisation.
rt::logical logic_option(rt::logical logic_default, std::optional<rt::logical> opt_logic) {
    return opt_logic ? *opt_logic : logic_default;
}

double real_option(double real_default, std::optional<double> opt_real) {
    return opt_real ? *opt_real : real_default;
}

std::string string_option(std::string_view string_default, std::optional<std::string_view> opt_string) {
    return std::string(opt_string ? *opt_string : string_default);
}

rt::logical eval_logical(std::string_view word, rt::logical& err) {
    // The copy has the word's length and is filled with blanks, so that str_upcase has a buffer of
    // the right size to write into.
    std::string copy(word.size(), ' ');
    str_upcase(copy, word);
    std::int32_t n = 0;
    string_trim(copy, copy, n);
    // Only the first n characters are compared, n being the length that string_trim reports.
    const std::string_view first(copy.data(), static_cast<std::size_t>(n));

    err = false;
    static constexpr std::array<std::string_view, 3> true_words{".TRUE.", "TRUE", "T"};
    static constexpr std::array<std::string_view, 3> false_words{".FALSE.", "FALSE", "F"};
    // A match must be exact: "  t" upper-cases and trims to "T" and gives true, while "TRUEX"
    // matches nothing.
    for (std::string_view w : true_words)
        if (first == w) return true;
    for (std::string_view w : false_words)
        if (first == w) return false;
    // Unreadable: the value is false, and carries no meaning beside err.
    err = true;
    return false;
}

std::string on_off_logic(rt::logical logic, std::optional<std::string_view> true_str,
                         std::optional<std::string_view> false_str) {
    // The given texts replace only the default of their own branch.
    const std::string_view text =
        logic.is_true() ? (true_str ? *true_str : "ON") : (false_str ? *false_str : "OFF");
    return rt::fit(text, 8);
}

}  // namespace utilities_mod
