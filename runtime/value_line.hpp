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
    std::string_view line_;
    std::size_t pos_ = 0;
    bool after_value_ = false;
};

}  // namespace rt
