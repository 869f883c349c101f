#pragma once
// Free-format input of the values of one line: values separated by a comma or by blanks.
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

enum class value_status {
    ok,   // the item was read
    end,  // the line ran out of values: the end-of-file condition
    bad,  // the value is no value of the item's type: the fatal conversion error
};

class value_reader {
public:
    explicit value_reader(std::string_view line) : line_(line) {}
    value_status read(std::int32_t& v);
    value_status read(double& v);
    // A bare word or a quoted string, cut or blank-padded to `len` characters.
    value_status read_text(std::string& v, std::size_t len);

private:
    enum class token { value, null, end, bad };
    token next(std::string_view& v, bool& quoted);
    // The next value into `v`; false, with `status` set, when there is none to convert.
    bool take(std::string_view& v, bool& quoted, value_status& status);
    std::string_view line_;
    std::size_t pos_ = 0;
    bool after_value_ = false;
    bool ended_ = false;           // a "/" ended the list
    std::int64_t repeat_left_ = 0;  // further copies of a value with a repeat count "r*"
    std::string_view repeat_value_;
    bool repeat_quoted_ = false;
    bool repeat_null_ = false;
};

}  // namespace rt
