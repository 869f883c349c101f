#pragma once
// The local date and time as a text: "2021-OCT-04 16:20:31", or "2021-10-04 16:20:31" with
// a numeric month, optionally followed by a blank and the offset from UTC ("+0200").
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/logical.hpp"

// Writes the stamp into the fixed-length text `string` (its length is kept: the stamp is cut
// or padded with blanks).
void date_and_time_stamp(std::string& string, std::optional<rt::logical> numeric_month = std::nullopt,
                         std::optional<rt::logical> include_zone = std::nullopt);

namespace date_and_time_clock {

// One reading of the local clock. A clock that cannot be read gives all fields 0.
struct reading {
    std::int32_t year = 0;
    std::int32_t month = 0;  // 1..12
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;              // whole seconds
    std::int32_t utc_offset_minutes = 0;  // east of UTC is positive
};

using source = reading (*)();

// The system clock (time and localtime_r).
reading system_reading();

// The clock that date_and_time_stamp reads; nullptr puts the system clock back. Lets tests
// fix the time of dated headers.
void set_source(source src);

}  // namespace date_and_time_clock
