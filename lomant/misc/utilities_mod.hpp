#pragma once
// Optional-argument resolution and logical parsing helpers of the support library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/logical.hpp"

namespace utilities_mod {

std::int32_t integer_option(std::int32_t integer_default,
                            std::optional<std::int32_t> opt_integer = std::nullopt);
rt::logical logic_option(rt::logical logic_default, std::optional<rt::logical> opt_logic = std::nullopt);
double real_option(double real_default, std::optional<double> opt_real = std::nullopt);
// The whole chosen text, trailing blanks included.
std::string string_option(std::string_view string_default,
                          std::optional<std::string_view> opt_string = std::nullopt);

// Reads ".TRUE.", "TRUE", "T", ".FALSE.", "FALSE" or "F" (any case, leading blanks and tabs
// ignored, nothing after the first word looked at); `err` is set on every call.
rt::logical eval_logical(std::string_view word, rt::logical& err);

// "ON"/"OFF" (or the given texts) placed into 8 characters.
std::string on_off_logic(rt::logical logic, std::optional<std::string_view> true_str = std::nullopt,
                         std::optional<std::string_view> false_str = std::nullopt);

}  // namespace utilities_mod
