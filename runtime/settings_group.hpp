#pragma once
// A settings group ("&NAME ... /") of named members: read from a unit with a status, and
// echoed in free format.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logical.hpp"

namespace rt {

class settings_group {
public:
    explicit settings_group(std::string_view name) : name_(name) {}
    // Members in echo order; `lower` is the index of the first element.
    void add(std::string_view name, std::span<double> values, int lower = 1);
    void add(std::string_view name, std::span<std::int32_t> values, int lower = 1);
    void add(std::string_view name, std::span<logical> values, int lower = 1);

    // Reads the group from `unit`: 0 when read to its end; -1 when the file ends before
    // the group (or inside it; also for a unit that is not connected); 17 a malformed
    // value; 18 more values than a member holds; 19 a name that is no member. Members read
    // before a failure keep their new values.
    int read(int unit);

    // Writes the group with its current values in free-format fields.
    void echo(int unit) const;

private:
    enum class kind { real, integer, logical };
    struct member {
        std::string name;
        kind type;
        void* values;
        int count;
        int lower;
    };
    std::string name_;
    std::vector<member> members_;
};

}  // namespace rt
