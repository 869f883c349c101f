#pragma once
// The beam-moment records of the time-dependent moments pass: one time slot's moments and
// its running sums over the particles.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvel {

// A 6 x 6 matrix stored column by column, indices 1..6.
struct matrix6 {
    std::array<double, 36> v{};
    double& operator()(int r, int c) { return v[static_cast<std::size_t>((c - 1) * 6 + (r - 1))]; }
    double operator()(int r, int c) const { return v[static_cast<std::size_t>((c - 1) * 6 + (r - 1))]; }
};

// A 6-vector, indices 1..6.
struct vector6 {
    std::array<double, 6> v{};
    double& operator()(int m) { return v[static_cast<std::size_t>(m - 1)]; }
    double operator()(int m) const { return v[static_cast<std::size_t>(m - 1)]; }
};

// The beam moments of one time slot; `ave` is in the order <x>, <xp>, <y>, <yp>, <z>, <dp>.
struct kestromoment_struct {
    matrix6 sigma;
    vector6 ave;
    vector6 third;
    matrix6 max_sigma;
    matrix6 min_sigma;
    vector6 max_ave;
    vector6 min_ave;
};

// The sums over the particles of one time slot; `n` is the particle count.
struct running_moment_struct {
    matrix6 product;
    vector6 sum;
    vector6 third;
    std::int32_t n = 0;
};

}  // namespace tarvel
