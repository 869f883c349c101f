#pragma once
// Growable arrays and the routines that resize them while keeping their elements.
//
// Array types: growable_array<T> (one dimension, any bounds), growable_array2d<T> (two
// dimensions, first index fastest), string_array / string_array2d (fixed-length texts whose
// element length belongs to the array and survives every resize), pointer_array<T> /
// string_pointer_array (a handle that is null or refers to a whole target it owns).
// Every array is unallocated until first allocated; an allocated array may hold no element.
// An empty dimension always reads as bounds 1..0. Indexing uses the array's own bounds.
//
// Forms of the resize family:
//   size form         re_allocate_<type>(array, n, exact, init_val)       indices 1..n
//   pointer form      re_associate_<type>(handle, n, exact, init_val)     new target 1..n
//   bounds form       re_allocate2_<type>(array, n1, n2, exact, init_val) indices n1..n2
//   two dimensions    re_allocate_<type>2d(array, n1, n2, exact, init_val, lb1, lb2)
// `exact` defaults to true (tested on its lowest bit). New elements without `init_val` are
// zero, blank, null or unallocated. Allocation failure ends the run (runtime/alloc.hpp): the
// family's own storage reports directly, the texts of var_length_string_struct through the
// new handler that rt::install_allocation_failure_report installs.
#include <algorithm>
#include <array>
#include <cassert>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/alloc.hpp"
#include "runtime/logical.hpp"

namespace re_allocate_mod {

// Index range of one dimension; normalised to 1..0 when empty.
struct bounds {
    std::int32_t lower = 1;
    std::int32_t upper = 0;
    std::int64_t extent() const { return std::int64_t{upper} - lower + 1; }
    bool operator==(const bounds&) const = default;
};

namespace detail {
struct access;

// `text` cut or padded with blanks into `element`; `text` may view `element`.
inline void place(std::span<char> element, std::string_view text) {
    const std::size_t n = std::min(text.size(), element.size());
    std::char_traits<char>::move(element.data(), text.data(), n);
    std::fill(element.begin() + static_cast<std::ptrdiff_t>(n), element.end(), ' ');
}

// Storage shared by all array types: `unit` consecutive T per element (the element length
// of a text array, else 1), first index fastest. The element length is fixed when the array
// is made and never changes: an array made from another takes that one's length, while an
// assignment keeps the length of the array assigned to and cuts or pads the elements it
// receives. Copies are deep.
template <class T, std::size_t Rank>
class basic_array {
public:
    bool allocated() const { return allocated_; }
    std::int32_t lbound(int dim = 1) const { return dims_[dim - 1].lower; }
    std::int32_t ubound(int dim = 1) const { return dims_[dim - 1].upper; }
    std::int64_t extent(int dim = 1) const { return dims_[dim - 1].extent(); }
    std::int64_t size() const {
        std::int64_t n = allocated_ ? 1 : 0;
        for (const bounds& b : dims_) n *= b.extent();
        return n;
    }
    // Frees the storage; the array becomes unallocated (a text array keeps its length).
    void deallocate() {
        data_.reset();
        allocated_ = false;
        dims_ = {};
    }

    basic_array(basic_array&& other) noexcept { take(other); }
    basic_array& operator=(basic_array&& other) noexcept {
        if (this == &other) return *this;
        if (other.unit_ == unit_) {
            take(other);
        } else {
            take_fitted(other);
        }
        return *this;
    }
    // Deep copy through the family's allocation path.
    basic_array(const basic_array& other);
    basic_array& operator=(const basic_array& other) {
        if (this != &other) *this = basic_array(other);
        return *this;
    }
    ~basic_array() = default;

protected:
    explicit basic_array(std::size_t unit) : unit_(unit) {}

    std::int64_t linear(const std::array<std::int32_t, Rank>& index) const {
        std::int64_t at = 0;
        std::int64_t stride = 1;
        for (std::size_t d = 0; d < Rank; ++d) {
            assert(index[d] >= dims_[d].lower && index[d] <= dims_[d].upper);
            at += (std::int64_t{index[d]} - dims_[d].lower) * stride;
            stride *= dims_[d].extent();
        }
        return at;
    }
    T* slot(std::int64_t at) { return data_.get() + at * static_cast<std::int64_t>(unit_); }
    const T* slot(std::int64_t at) const { return data_.get() + at * static_cast<std::int64_t>(unit_); }

    // Allocates with the given ranges, elements left as `new T[]` makes them.
    void allocate_storage(std::array<bounds, Rank> dims);
    // The value of an element without `init_val`: zero for numbers, blank for texts; record
    // types are already at their default.
    void fill_default() {
        T* p = data_.get();
        const std::int64_t n = size() * static_cast<std::int64_t>(unit_);
        if constexpr (std::is_same_v<T, char>) {
            std::fill(p, p + n, ' ');
        } else if constexpr (std::is_trivially_default_constructible_v<T>) {
            std::fill(p, p + n, T{});
        }
    }

    std::size_t unit_ = 1;

private:
    friend struct access;
    // Becomes a copy of the text array `other`, whose element length differs, with its own
    // element length: each element cut or padded with blanks. Other kinds all have length 1.
    void take_fitted(const basic_array& other) noexcept {
        if constexpr (std::is_same_v<T, char>) {
            basic_array fresh(unit_);
            if (other.allocated_) {
                fresh.allocate_storage(other.dims_);
                for (std::int64_t k = 0; k < other.size(); ++k)
                    place({fresh.slot(k), unit_}, {other.slot(k), other.unit_});
            }
            take(fresh);
        }
    }
    void take(basic_array& other) noexcept {
        unit_ = other.unit_;
        allocated_ = other.allocated_;
        dims_ = other.dims_;
        data_ = std::move(other.data_);
        other.allocated_ = false;
        other.dims_ = {};
    }

    bool allocated_ = false;
    std::array<bounds, Rank> dims_{};
    std::unique_ptr<T[]> data_;
};

// Sizes are counted in unsigned 64-bit arithmetic, so that every element kind follows one
// rule: a byte count that does not fit in 64 bits is the overflow report, any other failure
// the exhausted-memory report.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));

// a * b; a product beyond 64 bits ends the run with the overflow report.
inline std::uint64_t checked_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    if (__builtin_mul_overflow(a, b, &p)) rt::fatal_allocation_overflow();
    return p;
}

// `count` default-initialised T, or the end of the run when they cannot be allocated.
template <class T>
std::unique_ptr<T[]> allocate_elements(std::uint64_t count) {
    rt::checked_byte_count(count, sizeof(T));
    T* p = new (std::nothrow) T[count];
    if (p == nullptr) rt::fatal_insufficient_memory();
    return std::unique_ptr<T[]>(p);
}

template <class T, std::size_t Rank>
void basic_array<T, Rank>::allocate_storage(std::array<bounds, Rank> dims) {
    std::uint64_t count = 1;
    for (bounds& b : dims) {
        if (b.upper < b.lower) b = bounds{};
        count = checked_product(count, static_cast<std::uint64_t>(b.extent()));
    }
    data_ = allocate_elements<T>(checked_product(count, unit_));
    dims_ = dims;
    allocated_ = true;
}

template <class T, std::size_t Rank>
basic_array<T, Rank>::basic_array(const basic_array& other) : unit_(other.unit_) {
    if (!other.allocated_) return;
    allocate_storage(other.dims_);
    const std::int64_t n = other.size() * static_cast<std::int64_t>(unit_);
    std::copy(other.data_.get(), other.data_.get() + n, data_.get());
}

}  // namespace detail

// One-dimensional array of T with any bounds.
template <class T>
class growable_array : public detail::basic_array<T, 1> {
public:
    using value_type = T;
    growable_array() : detail::basic_array<T, 1>(1) {}
    T& operator()(std::int32_t i) { return *this->slot(this->linear({i})); }
    const T& operator()(std::int32_t i) const { return *this->slot(this->linear({i})); }
    std::span<T> elements() { return {this->slot(0), static_cast<std::size_t>(this->size())}; }
    std::span<const T> elements() const { return {this->slot(0), static_cast<std::size_t>(this->size())}; }
    // Allocates lower..upper (an empty array when upper < lower); elements zero or default.
    void allocate(std::int32_t lower, std::int32_t upper) {
        this->allocate_storage({bounds{lower, upper}});
        this->fill_default();
    }
};

// Two-dimensional array of T, first index fastest.
template <class T>
class growable_array2d : public detail::basic_array<T, 2> {
public:
    using value_type = T;
    growable_array2d() : detail::basic_array<T, 2>(1) {}
    T& operator()(std::int32_t i, std::int32_t j) { return *this->slot(this->linear({i, j})); }
    const T& operator()(std::int32_t i, std::int32_t j) const { return *this->slot(this->linear({i, j})); }
    void allocate(std::int32_t lb1, std::int32_t ub1, std::int32_t lb2, std::int32_t ub2) {
        this->allocate_storage({bounds{lb1, ub1}, bounds{lb2, ub2}});
        this->fill_default();
    }
};

// Texts of `elem_len` characters, one dimension.
class string_array : public detail::basic_array<char, 1> {
public:
    explicit string_array(std::size_t elem_len) : detail::basic_array<char, 1>(elem_len) {}
    std::size_t elem_len() const { return unit_; }
    std::string_view operator()(std::int32_t i) const { return {slot(linear({i})), unit_}; }
    std::span<char> chars(std::int32_t i) { return {slot(linear({i})), unit_}; }
    // Places `text` into element i: cut after the element length or padded with blanks.
    void set(std::int32_t i, std::string_view text) { detail::place(chars(i), text); }
    // Allocates lower..upper with blank elements.
    void allocate(std::int32_t lower, std::int32_t upper) {
        allocate_storage({bounds{lower, upper}});
        fill_default();
    }
};

// Texts of `elem_len` characters, two dimensions, first index fastest.
class string_array2d : public detail::basic_array<char, 2> {
public:
    explicit string_array2d(std::size_t elem_len) : detail::basic_array<char, 2>(elem_len) {}
    std::size_t elem_len() const { return unit_; }
    std::string_view operator()(std::int32_t i, std::int32_t j) const {
        return {slot(linear({i, j})), unit_};
    }
    std::span<char> chars(std::int32_t i, std::int32_t j) { return {slot(linear({i, j})), unit_}; }
    void set(std::int32_t i, std::int32_t j, std::string_view text) { detail::place(chars(i, j), text); }
    void allocate(std::int32_t lb1, std::int32_t ub1, std::int32_t lb2, std::int32_t ub2) {
        allocate_storage({bounds{lb1, ub1}, bounds{lb2, ub2}});
        fill_default();
    }
};

// A text of variable length owned by the record; unallocated differs from empty.
struct var_length_string_struct {
    std::optional<std::string> str;
};

// Five references that do not own their targets.
struct all_pointer_struct {
    double* r = nullptr;
    std::int32_t* i = nullptr;
    rt::logical* l = nullptr;
    growable_array<double>* r1 = nullptr;
    growable_array<std::int32_t>* i1 = nullptr;
};

// A reference to a whole one-dimensional target, or null. The handle owns its target: a
// target is only ever made by `allocate` or by the pointer form, so a reference to storage
// the family did not allocate cannot be formed. Every target has the handle's layout: an
// array assigned through `*` keeps its element length, and so does a handle assigned
// another. Other views of the target (spans, raw pointers such as those of
// all_pointer_struct) become invalid when it is replaced or freed.
template <class Target>
class target_pointer {
public:
    // `layout` fixes what every target made through this handle looks like (its element
    // length for texts); it is kept unallocated.
    target_pointer() = default;
    explicit target_pointer(Target layout) : layout_(std::move(layout)) { layout_.deallocate(); }
    target_pointer(target_pointer&&) noexcept = default;
    // Takes over the other handle's target in this handle's layout; the other becomes null.
    target_pointer& operator=(target_pointer&& other) {
        if (this == &other) return *this;
        std::unique_ptr<Target> moved = std::move(other.target_);
        if (moved) {
            std::unique_ptr<Target> fresh = make_target();
            *fresh = std::move(*moved);
            moved = std::move(fresh);
        }
        target_ = std::move(moved);
        return *this;
    }
    ~target_pointer() = default;
    bool associated() const { return target_ != nullptr; }
    Target* get() { return target_.get(); }
    const Target* get() const { return target_.get(); }
    Target& operator*() { return *target_; }
    const Target& operator*() const { return *target_; }
    Target* operator->() { return target_.get(); }
    const Target* operator->() const { return target_.get(); }
    // A new target lower..upper; the previous target, if any, is freed.
    void allocate(std::int32_t lower, std::int32_t upper) {
        auto fresh = make_target();
        fresh->allocate(lower, upper);
        target_ = std::move(fresh);
    }
    // Frees the target; the handle becomes null.
    void deallocate() { target_.reset(); }

    const Target& layout() const { return layout_; }

private:
    friend struct detail::access;
    // An unallocated target of this handle's layout.
    std::unique_ptr<Target> make_target() const { return std::make_unique<Target>(layout_); }
    // Makes `fresh` the target, freeing the previous one.
    void reset(std::unique_ptr<Target> fresh) { target_ = std::move(fresh); }

    Target layout_;
    std::unique_ptr<Target> target_;
};

template <class T>
using pointer_array = target_pointer<growable_array<T>>;

class string_pointer_array : public target_pointer<string_array> {
public:
    explicit string_pointer_array(std::size_t elem_len)
        : target_pointer<string_array>(string_array(elem_len)) {}
};

using logical = rt::logical;
using complex = std::complex<double>;
using opt_logical = std::optional<rt::logical>;
using opt_text = std::optional<std::string_view>;
using opt_var_string = std::optional<var_length_string_struct>;

// ---- size form: indices 1..n (n below 0 gives an allocated array without elements) ----
void re_allocate_string(string_array& str, std::int32_t n, opt_logical exact = std::nullopt,
                        opt_text init_val = std::nullopt);
void re_allocate_var_string(growable_array<var_length_string_struct>& var_str, std::int32_t n,
                            opt_logical exact = std::nullopt, const opt_var_string& init_val = std::nullopt);
// One text of variable length; `init_val`'s first character fills every new place.
void re_allocate_var_string1(std::optional<std::string>& vstr, std::int32_t n,
                             opt_logical exact = std::nullopt, opt_text init_val = std::nullopt);
void re_allocate_integer(growable_array<std::int32_t>& inte, std::int32_t n, opt_logical exact = std::nullopt,
                         std::optional<std::int32_t> init_val = std::nullopt);
void re_allocate_complex(growable_array<complex>& cmpl, std::int32_t n, opt_logical exact = std::nullopt,
                         std::optional<complex> init_val = std::nullopt);
void re_allocate_real(growable_array<double>& re, std::int32_t n, opt_logical exact = std::nullopt,
                      std::optional<double> init_val = std::nullopt);
void re_allocate_all_pointer(growable_array<all_pointer_struct>& a_ptr, std::int32_t n,
                             opt_logical exact = std::nullopt);
void re_allocate_logical(growable_array<logical>& logic, std::int32_t n, opt_logical exact = std::nullopt,
                         std::optional<logical> init_val = std::nullopt);

// ---- pointer form: the handle is re-pointed at a new target 1..n, the old one freed ----
void re_associate_string(string_pointer_array& str, std::int32_t n, opt_logical exact = std::nullopt,
                         opt_text init_val = std::nullopt);
void re_associate_var_string(pointer_array<var_length_string_struct>& var_str, std::int32_t n,
                             opt_logical exact = std::nullopt, const opt_var_string& init_val = std::nullopt);
void re_associate_integer(pointer_array<std::int32_t>& inte, std::int32_t n, opt_logical exact = std::nullopt,
                          std::optional<std::int32_t> init_val = std::nullopt);
void re_associate_real(pointer_array<double>& re, std::int32_t n, opt_logical exact = std::nullopt,
                       std::optional<double> init_val = std::nullopt);
void re_associate_logical(pointer_array<logical>& logic, std::int32_t n, opt_logical exact = std::nullopt,
                          std::optional<logical> init_val = std::nullopt);

// ---- bounds form: indices n1..n2, values kept with their indices ----
void re_allocate2_string(string_array& str, std::int32_t n1, std::int32_t n2,
                         opt_logical exact = std::nullopt, opt_text init_val = std::nullopt);
void re_allocate2_var_string(growable_array<var_length_string_struct>& var_str, std::int32_t n1,
                             std::int32_t n2, opt_logical exact = std::nullopt,
                             const opt_var_string& init_val = std::nullopt);
void re_allocate2_integer(growable_array<std::int32_t>& inte, std::int32_t n1, std::int32_t n2,
                          opt_logical exact = std::nullopt,
                          std::optional<std::int32_t> init_val = std::nullopt);
void re_allocate2_complex(growable_array<complex>& cmpl, std::int32_t n1, std::int32_t n2,
                          opt_logical exact = std::nullopt, std::optional<complex> init_val = std::nullopt);
void re_allocate2_real(growable_array<double>& re, std::int32_t n1, std::int32_t n2,
                       opt_logical exact = std::nullopt, std::optional<double> init_val = std::nullopt);
void re_allocate2_all_pointer(growable_array<all_pointer_struct>& a_ptr, std::int32_t n1, std::int32_t n2,
                              opt_logical exact = std::nullopt);
void re_allocate2_logical(growable_array<logical>& logic, std::int32_t n1, std::int32_t n2,
                          opt_logical exact = std::nullopt, std::optional<logical> init_val = std::nullopt);

// ---- two dimensions: indices lb1..n1 by lb2..n2 (lb1, lb2 default 1); the tests compare
// upper bounds only ----
using opt_int = std::optional<std::int32_t>;
void re_allocate_string2d(string_array2d& str2, std::int32_t n1, std::int32_t n2,
                          opt_logical exact = std::nullopt, opt_text init_val = std::nullopt,
                          opt_int lb1 = std::nullopt, opt_int lb2 = std::nullopt);
void re_allocate_var_string2d(growable_array2d<var_length_string_struct>& var_str2, std::int32_t n1,
                              std::int32_t n2, opt_logical exact = std::nullopt,
                              const opt_var_string& init_val = std::nullopt, opt_int lb1 = std::nullopt,
                              opt_int lb2 = std::nullopt);
void re_allocate_integer2d(growable_array2d<std::int32_t>& inte2, std::int32_t n1, std::int32_t n2,
                           opt_logical exact = std::nullopt,
                           std::optional<std::int32_t> init_val = std::nullopt, opt_int lb1 = std::nullopt,
                           opt_int lb2 = std::nullopt);
void re_allocate_real2d(growable_array2d<double>& re2, std::int32_t n1, std::int32_t n2,
                        opt_logical exact = std::nullopt, std::optional<double> init_val = std::nullopt,
                        opt_int lb1 = std::nullopt, opt_int lb2 = std::nullopt);
void re_allocate_logical2d(growable_array2d<logical>& logic2, std::int32_t n1, std::int32_t n2,
                           opt_logical exact = std::nullopt, std::optional<logical> init_val = std::nullopt,
                           opt_int lb1 = std::nullopt, opt_int lb2 = std::nullopt);

// ---- overload sets, chosen by the array argument ----
#define RE_ALLOCATE_MOD_FORWARD(set, specific, array_type) \
    template <class... Args>                               \
    inline void set(array_type& array, Args&&... args) {   \
        specific(array, std::forward<Args>(args)...);      \
    }
// The one-dimensional size forms, the same for re_allocate and re_allocate2.
#define RE_ALLOCATE_MOD_SIZE_FORMS(set)                                                      \
    RE_ALLOCATE_MOD_FORWARD(set, set##_string, string_array)                                 \
    RE_ALLOCATE_MOD_FORWARD(set, set##_var_string, growable_array<var_length_string_struct>) \
    RE_ALLOCATE_MOD_FORWARD(set, set##_integer, growable_array<std::int32_t>)                \
    RE_ALLOCATE_MOD_FORWARD(set, set##_complex, growable_array<complex>)                     \
    RE_ALLOCATE_MOD_FORWARD(set, set##_real, growable_array<double>)                         \
    RE_ALLOCATE_MOD_FORWARD(set, set##_all_pointer, growable_array<all_pointer_struct>)      \
    RE_ALLOCATE_MOD_FORWARD(set, set##_logical, growable_array<logical>)
RE_ALLOCATE_MOD_SIZE_FORMS(re_allocate)
RE_ALLOCATE_MOD_FORWARD(re_allocate, re_allocate_var_string1, std::optional<std::string>)
RE_ALLOCATE_MOD_FORWARD(re_allocate, re_allocate_string2d, string_array2d)
RE_ALLOCATE_MOD_FORWARD(re_allocate, re_allocate_var_string2d, growable_array2d<var_length_string_struct>)
RE_ALLOCATE_MOD_FORWARD(re_allocate, re_allocate_integer2d, growable_array2d<std::int32_t>)
RE_ALLOCATE_MOD_FORWARD(re_allocate, re_allocate_real2d, growable_array2d<double>)
RE_ALLOCATE_MOD_FORWARD(re_allocate, re_allocate_logical2d, growable_array2d<logical>)
RE_ALLOCATE_MOD_FORWARD(re_associate, re_associate_string, string_pointer_array)
RE_ALLOCATE_MOD_FORWARD(re_associate, re_associate_var_string, pointer_array<var_length_string_struct>)
RE_ALLOCATE_MOD_FORWARD(re_associate, re_associate_integer, pointer_array<std::int32_t>)
RE_ALLOCATE_MOD_FORWARD(re_associate, re_associate_real, pointer_array<double>)
RE_ALLOCATE_MOD_FORWARD(re_associate, re_associate_logical, pointer_array<logical>)
RE_ALLOCATE_MOD_SIZE_FORMS(re_allocate2)
#undef RE_ALLOCATE_MOD_SIZE_FORMS
#undef RE_ALLOCATE_MOD_FORWARD

}  // namespace re_allocate_mod
