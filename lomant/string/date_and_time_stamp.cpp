/*
 * Builds the local date and time as a fixed-width stamp in a fixed-length text. The stamp reads
 * the clock through a function pointer that starts at the system clock; set_source swaps it, and
 * nullptr restores the system clock. The fields are clamped, formatted into a small buffer and
 * placed into the text. When asked, the text is trimmed and the UTC offset is appended.
 */
#include "lomant/string/date_and_time_stamp.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "lomant/misc/utilities_mod.hpp"
#include "runtime/text.hpp"

namespace date_and_time_clock {
namespace {

// This pointer is the only state shared by set_source and the stamp.
source current = &system_reading;

reading read_clock() { return current(); }

}  // namespace

reading system_reading() {
    reading r;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr) return r;
    // tm_year counts from 1900 and tm_mon from 0: tm_year 121 and tm_mon 9 give 2021 and 10.
    r.year = local.tm_year + 1900;
    r.month = local.tm_mon + 1;
    r.day = local.tm_mday;
    r.hour = local.tm_hour;
    r.minute = local.tm_min;
    r.second = local.tm_sec;
    // tm_gmtoff is in seconds east of UTC, so 7200 gives 120 minutes.
    r.utc_offset_minutes = static_cast<std::int32_t>(local.tm_gmtoff / 60);
    return r;
}

void set_source(source src) { current = src != nullptr ? src : &system_reading; }

}  // namespace date_and_time_clock

namespace {

constexpr std::array<std::string_view, 12> month = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

void date_and_time_stamp(std::string& string, std::optional<rt::logical> numeric_month,
                         std::optional<rt::logical> include_zone) {
    const date_and_time_clock::reading r = date_and_time_clock::read_clock();
    // The fields are kept in range so that every stamp has its fixed width.
    auto clamp = [](std::int32_t v, std::int32_t lo, std::int32_t hi) {
        return v < lo ? lo : v > hi ? hi : v;
    };
    const int year = clamp(r.year, 0, 9999);
    const int day = clamp(r.day, 0, 99);
    const int hour = clamp(r.hour, 0, 99);
    const int minute = clamp(r.minute, 0, 99);
    const int second = clamp(r.second, 0, 99);

    // The stamp is 19 characters plus the terminator, well within 32 bytes.
    char stamp[32];
    if (utilities_mod::logic_option(false, numeric_month).is_true()) {
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", year, clamp(r.month, 0, 99), day,
                      hour, minute, second);
    } else {
        // An unknown month (unreadable clock) shows as "???".
        const std::string_view name = r.month >= 1 && r.month <= 12 ? month[r.month - 1] : "???";
        std::snprintf(stamp, sizeof stamp, "%04d-%.3s-%02d %02d:%02d:%02d", year, name.data(), day, hour,
                      minute, second);
    }
    rt::place(string, stamp);

    if (utilities_mod::logic_option(false, include_zone).is_true()) {
        // Clamping to ±5999 keeps the hours at two digits (5999 gives "+9959"), which fits the
        // 8-byte buffer. For example, -150 gives "-0230".
        const std::int32_t offset = clamp(r.utc_offset_minutes, -5999, 5999);
        const std::int32_t magnitude = offset < 0 ? -offset : offset;
        char zone[8];
        std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60);
        // The trim keeps the blank and zone right after the stamp rather than after the padding.
        std::string with_zone(rt::trim(string));
        with_zone += ' ';
        with_zone += zone;
        rt::place(string, with_zone);
    }
}
