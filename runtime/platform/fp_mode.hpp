#pragma once

namespace rt::platform {

// Invalid operation, division by zero and overflow trap; underflow and inexact do not;
// underflowing results are flushed to zero and subnormal operands read as zero; rounding
// to nearest.
void set_floating_point_mode();

// A scope in which subnormal numbers are operands and results as they are, not zero: for
// showing one (the shortest decimal form of a subnormal is otherwise "0").
class exact_subnormals {
public:
    exact_subnormals();
    ~exact_subnormals();
    exact_subnormals(const exact_subnormals&) = delete;
    exact_subnormals& operator=(const exact_subnormals&) = delete;

private:
    unsigned saved_;
};

}  // namespace rt::platform
