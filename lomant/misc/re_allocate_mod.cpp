/*
 * Resizes the support library's arrays while keeping their contents, in four forms. The size and
 * pointer forms give indices 1..n and keep the leading elements by position. The bounds form gives
 * n1..n2 and keeps values with their indices, and the two-dimensional form keeps the block where
 * the old and new index ranges overlap. Each form first chooses between allocating, doing nothing
 * and rebuilding. A rebuild moves the old array aside, allocates and fills the new one with
 * init_val or default values, then copies the kept elements with a copier chosen per element type.
 * detail::access is the only route these templates take into the arrays' private storage.
 */
#include "lomant/misc/re_allocate_mod.hpp"

#include <algorithm>
#include <cassert>

#include "lomant/misc/transfer_logical.hpp"
#include "lomant/misc/utilities_mod.hpp"

namespace re_allocate_mod {

namespace detail {

// The family's view of the storage of any array type.
struct access {
    template <class T, std::size_t Rank>
    static void allocate(basic_array<T, Rank>& a, const std::array<bounds, Rank>& dims) {
        a.allocate_storage(dims);
    }
    template <class T, std::size_t Rank>
    static void fill_default(basic_array<T, Rank>& a) {
        a.fill_default();
    }
    // slot takes a linear position in the storage, counted in T slots; position 0 is the first
    // element, which allocate_filled fills from.
    template <class T, std::size_t Rank>
    static T* slot(basic_array<T, Rank>& a, std::int64_t at) {
        return a.slot(at);
    }
    template <class T, std::size_t Rank>
    static const T* slot(const basic_array<T, Rank>& a, std::int64_t at) {
        return a.slot(at);
    }
    template <class T, std::size_t Rank>
    static std::int64_t linear(const basic_array<T, Rank>& a, const std::array<std::int32_t, Rank>& index) {
        return a.linear(index);
    }
    // unit is the number of T slots per element: copy_run multiplies element counts by it, and
    // text_pattern uses it as the length of each text element.
    template <class T, std::size_t Rank>
    static std::int64_t unit(const basic_array<T, Rank>& a) {
        return static_cast<std::int64_t>(a.unit_);
    }
    // The pointer builds its own empty target, and reset hands the finished one back; pointer_form
    // relies on this pair so that the old target stays readable until the new one is complete.
    template <class Target>
    static std::unique_ptr<Target> make_target(const target_pointer<Target>& p) {
        return p.make_target();
    }
    template <class Target>
    static void reset(target_pointer<Target>& p, std::unique_ptr<Target> fresh) {
        p.reset(std::move(fresh));
    }
};

}  // namespace detail

namespace {

using detail::access;
using detail::basic_array;

// What `init_val` gives each new element of a number or record array, or nothing.
template <class T>
struct fill_pattern {
    // Points into the caller's init_val, so a pattern is only valid during the call that built it.
    const T* value = nullptr;
    bool given() const { return value != nullptr; }
    // unit is ignored: a number or record element occupies one slot, so n slots get n copies of
    // the value.
    void fill(T* p, std::int64_t n, std::int64_t /*unit*/) const { std::fill(p, p + n, *value); }
};

template <class T>
fill_pattern<T> pattern_of(const std::optional<T>& init_val) {
    // An empty init_val gives a null pointer, so given() is false and allocate_filled falls back
    // to default values.
    return {init_val ? &*init_val : nullptr};
}

// The same for a text array: `init_val` is cut or padded where it is placed, so that a call
// which changes nothing builds nothing.
struct text_pattern {
    opt_text text;
    bool given() const { return text.has_value(); }
    // Each element is a window of unit characters. For example, with unit 5 and init_val "ab"
    // every element becomes "ab" padded to 5 characters.
    void fill(char* p, std::int64_t n, std::int64_t unit) const {
        const auto len = static_cast<std::size_t>(unit);
        for (std::int64_t k = 0; k < n; ++k) detail::place({p + k * unit, len}, *text);
    }
};

// Copies `count` elements, element for element, bit for bit (records deep).
struct plain_copy {
    template <class T>
    void operator()(const T* from, std::int64_t n, T* to) const {
        // n counts T slots, not elements (copy_run passes count * unit), so text arrays are copied
        // character by character.
        std::copy(from, from + n, to);
    }
};

// Copies logical words one by one through transfer_logical.
struct logical_transfer_copy {
    void operator()(const rt::logical* from, std::int64_t n, rt::logical* to) const {
        // Used only by re_allocate_logical; the bounds, pointer and two-dimensional logical forms
        // copy with plain_copy.
        for (std::int64_t k = 0; k < n; ++k) transfer_logical(from[k], to[k]);
    }
};

// An absent exact counts as true: by default a smaller request shrinks the array, and only an
// explicit false keeps the larger one.
bool exact_of(const opt_logical& exact) { return utilities_mod::logic_option(true, exact).is_true(); }

// Allocates `a` with `dims` and gives every element `init_val`, or its default value.
template <class T, std::size_t Rank, class Fill>
void allocate_filled(basic_array<T, Rank>& a, const std::array<bounds, Rank>& dims, const Fill& fill) {
    // The fresh storage is not assumed initialised: every element gets either the pattern or its
    // default.
    access::allocate(a, dims);
    if (fill.given()) {
        fill.fill(access::slot(a, 0), a.size(), access::unit(a));
    } else {
        access::fill_default(a);
    }
}

// Copies `count` consecutive elements from `src` at linear position `src_at` to `dst` at `dst_at`.
template <class T, std::size_t Rank, class Copy>
void copy_run(basic_array<T, Rank>& dst, std::int64_t dst_at, const basic_array<T, Rank>& src,
              std::int64_t src_at, std::int64_t count, Copy copy) {
    const std::int64_t unit = access::unit(src);
    assert(unit == access::unit(dst));  // an array's element length never changes
    copy(access::slot(src, src_at), count * unit, access::slot(dst, dst_at));
}

// ---- size form and pointer form: extent n, indices 1..n, kept elements by position ----

enum class step { allocate, nothing, rebuild };

// With 10 elements held: n = 10 does nothing; n = 5 does nothing when exact is false and rebuilds
// to 5 otherwise; n = 20 always rebuilds. A null pointer or an unallocated array always leads to
// allocation.
template <class T, std::size_t Rank>
step size_form_step(const basic_array<T, Rank>* a, std::int32_t n, const opt_logical& exact) {
    if (a == nullptr || !a->allocated()) return step::allocate;
    const std::int64_t n_old = a->size();
    if (n == n_old) return step::nothing;
    if (!exact_of(exact) && n < n_old) return step::nothing;
    return step::rebuild;
}

// Fills `fresh` as the rebuilt 1..n array from `old`, whose first elements (from its own
// lower bound) are kept in order.
template <class T, class Fill, class Copy>
void build_by_position(basic_array<T, 1>& fresh, const basic_array<T, 1>& old, std::int32_t n,
                       const Fill& fill, Copy copy) {
    // New elements are filled first, then the kept run overwrites the front. For example, an old
    // array 0..4 rebuilt with n = 8 gives elements 1..5 the old values in order, and 6..8 get
    // init_val.
    allocate_filled(fresh, {bounds{1, n}}, fill);
    const std::int64_t n_save = std::min<std::int64_t>(n, old.size());
    if (n_save > 0) copy_run(fresh, 0, old, 0, n_save, copy);
}

template <class A, class Fill, class Copy = plain_copy>
void size_form(A& a, std::int32_t n, const opt_logical& exact, const Fill& fill, Copy copy = {}) {
    switch (size_form_step(&a, n, exact)) {
        case step::allocate: allocate_filled(a, {bounds{1, n}}, fill); return;
        case step::nothing: return;
        case step::rebuild: {
            // The move leaves `a` unallocated, so build_by_position can allocate it afresh while
            // reading from `old`.
            A old = std::move(a);  // the handle moves; the array keeps its element length
            build_by_position(a, old, n, fill, copy);
            return;  // the old storage is freed here
        }
    }
}

template <class A, class Fill>
void pointer_form(target_pointer<A>& p, std::int32_t n, const opt_logical& exact, const Fill& fill) {
    // p.get() is null when nothing is associated, which size_form_step treats as a first
    // allocation.
    const step s = size_form_step(p.get(), n, exact);
    if (s == step::nothing) return;
    std::unique_ptr<A> fresh = access::make_target(p);
    if (s == step::allocate) {
        allocate_filled(*fresh, {bounds{1, n}}, fill);
    } else {
        // The new target is filled completely from the current one before reset replaces it, so
        // the pointer never refers to a half-built array.
        build_by_position(*fresh, *p, n, fill, plain_copy{});
    }
    access::reset(p, std::move(fresh));  // frees the old target, its records' texts with it
}

// ---- bounds form: indices n1..n2, values kept with their indices ----

template <class A, class Fill>
void bounds_form(A& a, std::int32_t n1, std::int32_t n2, const opt_logical& exact, const Fill& fill) {
    const bounds wanted{n1, n2};
    if (!a.allocated()) {
        allocate_filled(a, {wanted}, fill);
        return;
    }
    const std::int32_t n1_old = a.lbound();
    const std::int32_t n2_old = a.ubound();
    // With old bounds 1..10 and exact false, a request for 3..8 keeps 1..10 as they are; a request
    // for 0..12 always rebuilds.
    if (n1 == n1_old && n2 == n2_old) return;
    if (!exact_of(exact) && n1_old <= n1 && n2 <= n2_old) return;

    A old = std::move(a);
    allocate_filled(a, {wanted}, fill);
    // The overlap of old and new indices is kept at the same indices. For example, old 1..10 and
    // new 5..20 copy indices 5..10 and give 11..20 the fill value; new 20..30 copies nothing.
    const std::int32_t n1_save = std::max(n1, n1_old);
    const std::int32_t n2_save = std::min(n2, n2_old);
    if (n2_save >= n1_save) {
        copy_run(a, access::linear(a, {n1_save}), old, access::linear(old, {n1_save}),
                 std::int64_t{n2_save} - n1_save + 1, plain_copy{});
    }
}

// ---- two dimensions: lb1..n1 by lb2..n2, tests on upper bounds only ----

// Index ranges of one dimension present in both the old and the new array.
bounds common_range(std::int32_t lower, std::int32_t upper, std::int32_t old_lower, std::int32_t old_upper) {
    // The range is empty when lower exceeds upper, and copy_block then copies nothing.
    return {std::max(lower, old_lower), std::min(upper, old_upper)};
}

// Copies the elements of `src` with index pairs in kept1 x kept2 into the same pairs of `dst`.
template <class T>
void copy_block(basic_array<T, 2>& dst, const basic_array<T, 2>& src, bounds kept1, bounds kept2) {
    // One run per second index, copied at consecutive linear positions, so the first index is
    // taken to be the one that varies fastest in storage.
    for (std::int64_t j = kept2.lower; j <= kept2.upper; ++j) {
        const std::array<std::int32_t, 2> first{kept1.lower, static_cast<std::int32_t>(j)};
        copy_run(dst, access::linear(dst, first), src, access::linear(src, first), kept1.extent(),
                 plain_copy{});
    }
}

template <class A, class Fill, bool via_temporary = false>
void two_dim_form(A& a, std::int32_t n1, std::int32_t n2, const opt_logical& exact, const Fill& fill,
                  const opt_int& lb1, const opt_int& lb2) {
    // Absent lower bounds default to 1.
    const std::int32_t l1 = utilities_mod::integer_option(1, lb1);
    const std::int32_t l2 = utilities_mod::integer_option(1, lb2);
    const std::array<bounds, 2> wanted{bounds{l1, n1}, bounds{l2, n2}};
    if (!a.allocated()) {
        allocate_filled(a, wanted, fill);
        return;
    }
    const std::int32_t u1 = a.ubound(1);
    const std::int32_t u2 = a.ubound(2);
    // Only upper bounds are compared, so changing lb1 or lb2 alone returns with the array
    // unchanged. For example, old 1..5 by 1..5 called with n1 = 5, n2 = 5, lb1 = 0 does nothing.
    if (u1 == n1 && u2 == n2) return;
    if (!exact_of(exact) && u1 >= n1 && u2 >= n2) return;

    // Kept ranges use the new lower bounds: old 1..5 by 1..5 resized to 0..8 by 2..3 keeps indices
    // 1..5 by 2..3.
    const bounds kept1 = common_range(l1, n1, a.lbound(1), u1);
    const bounds kept2 = common_range(l2, n2, a.lbound(2), u2);
    const bool keeps = kept1.extent() > 0 && kept2.extent() > 0;
    // The old array and the full new array never exist at the same time; at most the overlap block
    // and one full array do. Only re_allocate_real2d selects this path.
    if constexpr (via_temporary) {
        // Only the kept elements live beside the old storage, which goes before the new comes.
        A temporary;
        if (keeps) {
            // temporary is shaped exactly to kept1 by kept2, so copy_block can use the same index
            // pairs on both sides.
            access::allocate(temporary, {kept1, kept2});
            copy_block(temporary, a, kept1, kept2);
        }
        a.deallocate();
        allocate_filled(a, wanted, fill);
        if (keeps) copy_block(a, temporary, kept1, kept2);
        return;
    }
    // The default path holds the old and new arrays together while copying.
    A old = std::move(a);
    allocate_filled(a, wanted, fill);
    if (keeps) copy_block(a, old, kept1, kept2);
}

}  // namespace

// ---- size form ----

void re_allocate_string(string_array& str, std::int32_t n, opt_logical exact, opt_text init_val) {
    size_form(str, n, exact, text_pattern{init_val});
}

void re_allocate_var_string(growable_array<var_length_string_struct>& var_str, std::int32_t n,
                            opt_logical exact, const opt_var_string& init_val) {
    size_form(var_str, n, exact, pattern_of(init_val));
}

void re_allocate_var_string1(std::optional<std::string>& vstr, std::int32_t n, opt_logical exact,
                             opt_text init_val) {
    // A negative n gives an empty string.
    const std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Every new place holds init_val's first character (a blank when none is given).
    const char fill = init_val && !init_val->empty() ? init_val->front() : ' ';
    if (!vstr) {
        vstr.emplace(length, fill);
        return;
    }
    // Existing characters are kept from the front. For example, "abc" with n = 5 and init_val "x"
    // becomes "abcxx"; with n = 2 and exact true it becomes "ab".
    const std::int64_t n_old = static_cast<std::int64_t>(vstr->size());
    if (n == n_old) return;
    if (!exact_of(exact) && n < n_old) return;
    const std::string old = std::move(*vstr);
    vstr.emplace(length, fill);
    std::copy_n(old.begin(), std::min(length, old.size()), vstr->begin());
}

void re_allocate_integer(growable_array<std::int32_t>& inte, std::int32_t n, opt_logical exact,
                         std::optional<std::int32_t> init_val) {
    size_form(inte, n, exact, pattern_of(init_val));
}

void re_allocate_complex(growable_array<complex>& cmpl, std::int32_t n, opt_logical exact,
                         std::optional<complex> init_val) {
    size_form(cmpl, n, exact, pattern_of(init_val));
}

void re_allocate_real(growable_array<double>& re, std::int32_t n, opt_logical exact,
                      std::optional<double> init_val) {
    size_form(re, n, exact, pattern_of(init_val));
}

void re_allocate_all_pointer(growable_array<all_pointer_struct>& a_ptr, std::int32_t n, opt_logical exact) {
    // No init value can be given here, so new elements always get their default value.
    size_form(a_ptr, n, exact, fill_pattern<all_pointer_struct>{});
}

void re_allocate_logical(growable_array<logical>& logic, std::int32_t n, opt_logical exact,
                         std::optional<logical> init_val) {
    // The only size form that copies through transfer_logical instead of copying bit for bit.
    size_form(logic, n, exact, pattern_of(init_val), logical_transfer_copy{});
}

// ---- pointer form ----

void re_associate_string(string_pointer_array& str, std::int32_t n, opt_logical exact, opt_text init_val) {
    pointer_form(str, n, exact, text_pattern{init_val});
}

void re_associate_var_string(pointer_array<var_length_string_struct>& var_str, std::int32_t n,
                             opt_logical exact, const opt_var_string& init_val) {
    pointer_form(var_str, n, exact, pattern_of(init_val));
}

void re_associate_integer(pointer_array<std::int32_t>& inte, std::int32_t n, opt_logical exact,
                          std::optional<std::int32_t> init_val) {
    pointer_form(inte, n, exact, pattern_of(init_val));
}

void re_associate_real(pointer_array<double>& re, std::int32_t n, opt_logical exact,
                       std::optional<double> init_val) {
    pointer_form(re, n, exact, pattern_of(init_val));
}

void re_associate_logical(pointer_array<logical>& logic, std::int32_t n, opt_logical exact,
                          std::optional<logical> init_val) {
    pointer_form(logic, n, exact, pattern_of(init_val));
}

// ---- bounds form ----

void re_allocate2_string(string_array& str, std::int32_t n1, std::int32_t n2, opt_logical exact,
                         opt_text init_val) {
    bounds_form(str, n1, n2, exact, text_pattern{init_val});
}

void re_allocate2_var_string(growable_array<var_length_string_struct>& var_str, std::int32_t n1,
                             std::int32_t n2, opt_logical exact, const opt_var_string& init_val) {
    bounds_form(var_str, n1, n2, exact, pattern_of(init_val));
}

void re_allocate2_integer(growable_array<std::int32_t>& inte, std::int32_t n1, std::int32_t n2,
                          opt_logical exact, std::optional<std::int32_t> init_val) {
    bounds_form(inte, n1, n2, exact, pattern_of(init_val));
}

void re_allocate2_complex(growable_array<complex>& cmpl, std::int32_t n1, std::int32_t n2, opt_logical exact,
                          std::optional<complex> init_val) {
    bounds_form(cmpl, n1, n2, exact, pattern_of(init_val));
}

void re_allocate2_real(growable_array<double>& re, std::int32_t n1, std::int32_t n2, opt_logical exact,
                       std::optional<double> init_val) {
    bounds_form(re, n1, n2, exact, pattern_of(init_val));
}

void re_allocate2_all_pointer(growable_array<all_pointer_struct>& a_ptr, std::int32_t n1, std::int32_t n2,
                              opt_logical exact) {
    bounds_form(a_ptr, n1, n2, exact, fill_pattern<all_pointer_struct>{});
}

void re_allocate2_logical(growable_array<logical>& logic, std::int32_t n1, std::int32_t n2, opt_logical exact,
                          std::optional<logical> init_val) {
    bounds_form(logic, n1, n2, exact, pattern_of(init_val));
}

// ---- two dimensions ----

void re_allocate_string2d(string_array2d& str2, std::int32_t n1, std::int32_t n2, opt_logical exact,
                          opt_text init_val, opt_int lb1, opt_int lb2) {
    two_dim_form(str2, n1, n2, exact, text_pattern{init_val}, lb1, lb2);
}

void re_allocate_var_string2d(growable_array2d<var_length_string_struct>& var_str2, std::int32_t n1,
                              std::int32_t n2, opt_logical exact, const opt_var_string& init_val, opt_int lb1,
                              opt_int lb2) {
    two_dim_form(var_str2, n1, n2, exact, pattern_of(init_val), lb1, lb2);
}

void re_allocate_integer2d(growable_array2d<std::int32_t>& inte2, std::int32_t n1, std::int32_t n2,
                           opt_logical exact, std::optional<std::int32_t> init_val, opt_int lb1,
                           opt_int lb2) {
    two_dim_form(inte2, n1, n2, exact, pattern_of(init_val), lb1, lb2);
}

void re_allocate_real2d(growable_array2d<double>& re2, std::int32_t n1, std::int32_t n2, opt_logical exact,
                        std::optional<double> init_val, opt_int lb1, opt_int lb2) {
    // Template arguments are spelled out because via_temporary comes after Fill and cannot be
    // deduced.
    two_dim_form<growable_array2d<double>, fill_pattern<double>, /*via_temporary=*/true>(
        re2, n1, n2, exact, pattern_of(init_val), lb1, lb2);
}

void re_allocate_logical2d(growable_array2d<logical>& logic2, std::int32_t n1, std::int32_t n2,
                           opt_logical exact, std::optional<logical> init_val, opt_int lb1, opt_int lb2) {
    two_dim_form(logic2, n1, n2, exact, pattern_of(init_val), lb1, lb2);
}

}  // namespace re_allocate_mod
