#pragma once
// Message output: levels, routing, capture and the message entry points.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/logical.hpp"

namespace output_mod {

inline constexpr std::int32_t msg_no_output = -2;
inline constexpr std::int32_t msg_blank = -1;
inline constexpr std::int32_t msg_info = 0;
inline constexpr std::int32_t msg_dated_info = 1;
inline constexpr std::int32_t msg_success = 2;
inline constexpr std::int32_t msg_warning = 3;
inline constexpr std::int32_t msg_untagged4 = 4;
inline constexpr std::int32_t msg_dated_warning = 5;
inline constexpr std::int32_t msg_untagged6 = 6;
inline constexpr std::int32_t msg_error = 7;
inline constexpr std::int32_t msg_fatal = 8;
inline constexpr std::int32_t msg_abort = 9;
inline constexpr std::int32_t msg_message = 10;

// The optional arguments of out_io_line12, passed by name:
//   out_io_line12(msg_fatal, "lunget", "text", {.line3 = "more", .i_array = values});
struct line12_options {
    std::optional<std::string_view> line2, line3, line4, line5, line6, line7, line8, line9, line10, line11, line12;
    std::optional<std::span<const double>> r_array;
    std::optional<std::span<const std::int32_t>> i_array;
    std::optional<std::span<const rt::logical>> l_array;
    std::optional<rt::logical> insert_tag_line;
};

void out_io_line12(std::int32_t level, std::string_view routine_name, std::string_view line1,
                   const line12_options& options = {});

}  // namespace output_mod
