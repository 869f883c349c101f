#pragma once
// A settings group ("&NAME ... /") of named members: read from a unit with a status, and
// echoed in free format.
#include <cstddef>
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
    // before a failure keep their new values. A failure in a connected file is also told
    // on standard error with the file and the line of the failing item.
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
    // The reason a read stops, and where in the gathered text.
    struct failure {
        int status = 0;
        std::size_t at = 0;
        std::string reason;
    };
    // The item "name [(index)] =" at `p`: its member and the element cursor of its first value.
    failure read_member_reference(std::string_view text, std::size_t& p, const member*& m, int& index) const;
    // The values of `m` from element `index` on, up to the next item or the end of the group.
    failure read_values(std::string_view text, std::size_t& p, const member& m, int index) const;

    std::string name_;
    std::vector<member> members_;
};

}  // namespace rt
