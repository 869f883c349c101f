#pragma once
// Free-format output lines: each begins with one blank; integers take 12 columns, reals 24,
// logicals 2; a text following a number or logical gets one blank before it; at most 80
// characters per line, continued on new lines that again begin with a blank.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logical.hpp"
#include "runtime/units.hpp"

namespace rt {

class free_writer {
public:
    free_writer& operator<<(std::int32_t v);
    free_writer& operator<<(double v);
    free_writer& operator<<(logical v);
    free_writer& operator<<(std::string_view v);
    free_writer& operator<<(const char* v) { return *this << std::string_view(v); }
    free_writer& operator<<(const std::string& v) { return *this << std::string_view(v); }
    // The lines built so far; a writer without items gives one empty line.
    const std::vector<std::string>& records();
    void write(int unit = unit_stdout);

private:
    void put(std::string_view field, bool is_text);
    std::vector<std::string> lines_;
    bool last_was_value_ = false;
};

// The longest free-format line, in characters.
inline constexpr std::size_t free_line_limit = 80;

// The free-format fields: a 64-bit float in 24 columns, a 32-bit integer in 12, a logical
// in 2 (" T" or " F").
std::string free_real_field(double v);
std::string free_int_field(std::int32_t v);
inline std::string_view free_logical_field(logical v) { return v.is_true() ? " T" : " F"; }

template <class... Items>
void free_write(int unit, const Items&... items) {
    free_writer w;
    if constexpr (sizeof...(Items) > 0) (w << ... << items);
    w.write(unit);
}

// One free-format line on standard output.
template <class... Items>
void print(const Items&... items) {
    free_write(unit_stdout, items...);
}

}  // namespace rt
