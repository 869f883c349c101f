// The array resize family: size, pointer, bounds and two-dimensional forms, and the fatal
// allocation reports.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "lomant/misc/re_allocate_mod.hpp"
#include "runtime/alloc.hpp"
#include "runtime/text.hpp"
#include "support/test_support.hpp"

using namespace re_allocate_mod;
using std::nullopt;

namespace {

// expect_values skips every position that expects this value, so a case cannot use it as a real
// expected number.
constexpr std::int32_t any = INT32_MIN;  // an element without a defined value

// Gives bounds lower..lower+size-1 with values in order. For an empty vector the bounds are
// lower..lower-1.
growable_array<std::int32_t> int_array(std::int32_t lower, const std::vector<std::int32_t>& values) {
    growable_array<std::int32_t> a;
    a.allocate(lower, lower + static_cast<std::int32_t>(values.size()) - 1);
    for (std::size_t k = 0; k < values.size(); ++k) a(lower + static_cast<std::int32_t>(k)) = values[k];
    return a;
}

// Checks bounds and values; `any` matches every value.
template <class A>
void expect_values(const A& a, std::int32_t lower, const std::vector<std::int32_t>& expected,
                   const std::string& what) {
    // Inside a helper, a failed ASSERT leaves only this function, so the calling loop goes on to
    // its next case.
    ASSERT_TRUE(a.allocated()) << what;
    EXPECT_EQ(a.size(), static_cast<std::int64_t>(expected.size())) << what;
    // An empty result is expected to have lower bound 1 whatever `lower` is, for example bounds
    // 1..0 after n -4.
    const std::int32_t want_lower = expected.empty() ? 1 : lower;
    EXPECT_EQ(a.lbound(), want_lower) << what;
    EXPECT_EQ(a.ubound(), want_lower + static_cast<std::int32_t>(expected.size()) - 1) << what;
    // Element checks are skipped on a size mismatch, so nothing is indexed out of range.
    if (a.size() != static_cast<std::int64_t>(expected.size())) return;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (expected[k] != any) {
            EXPECT_EQ(a(lower + static_cast<std::int32_t>(k)), expected[k]) << what << " @" << k;
        }
    }
}

// Comparing this address before and after a call shows whether the routine built new storage.
const void* storage_of(const growable_array<std::int32_t>& a) { return a.elements().data(); }

// Doubles are compared by their bits, because == treats 0.0 and -0.0 as equal and never matches a
// NaN.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace

// ---------------------------------------------------------------- size form

struct size_case {
    const char* what;
    std::optional<std::vector<std::int32_t>> before;  // nullopt: unallocated
    std::int32_t n;
    // nullopt lets the routine use its default. The table shows that an unset exact behaves like
    // true.
    opt_logical exact;
    std::optional<std::int32_t> init_val;
    std::vector<std::int32_t> after;
    bool same_storage;  // nothing allocated or copied
};

// The shrinking cases trace this out. Going from 5 to 2 rebuilds the array, but with exact false
// it keeps all 5 in the same storage. Growing from 3 to 5 with exact false still gives exactly 5.
// A logical made from word 1 acts as true and one from word 2 as false. On an empty array, n 0
// keeps the storage, while n -4 rebuilds it, even though both results are empty.
TEST(ReAllocateSizeForm, IntegerTable) {
    const std::vector<std::int32_t> v123{1, 2, 3};
    const std::vector<std::int32_t> v12345{1, 2, 3, 4, 5};
    const size_case cases[] = {
        {"unallocated gets n filled", nullopt, 4, nullopt, 7, {7, 7, 7, 7}, false},
        {"unallocated ignores exact", nullopt, 4, false, 7, {7, 7, 7, 7}, false},
        {"same extent: no fill", v123, 3, nullopt, 9, {1, 2, 3}, true},
        {"same extent, exact false", v123, 3, false, 9, {1, 2, 3}, true},
        {"grow with fill", v123, 5, nullopt, 0, {1, 2, 3, 0, 0}, false},
        {"grow without fill", v123, 5, nullopt, nullopt, {1, 2, 3, any, any}, false},
        {"shrink", v12345, 2, nullopt, nullopt, {1, 2}, false},
        {"shrink, exact false keeps", v12345, 2, false, 8, {1, 2, 3, 4, 5}, true},
        {"grow, exact false: exactly n", v123, 5, false, 4, {1, 2, 3, 4, 4}, false},
        {"grow by one, exact false", v123, 4, false, 4, {1, 2, 3, 4}, false},
        {"exact word 1 is true", v12345, 2, rt::logical::from_word(1), nullopt, {1, 2}, false},
        {"exact word 2 is false", v12345, 2, rt::logical::from_word(2), nullopt, {1, 2, 3, 4, 5}, true},
        {"n 0 gives allocated empty", v123, 0, nullopt, nullopt, {}, false},
        {"n -4 gives allocated empty", v123, -4, nullopt, 6, {}, false},
        {"unallocated with n 0", nullopt, 0, nullopt, nullopt, {}, false},
        {"empty, n 0 again: nothing", std::vector<std::int32_t>{}, 0, nullopt, nullopt, {}, true},
        {"empty, n -4: rebuilt", std::vector<std::int32_t>{}, -4, nullopt, nullopt, {}, false},
        {"empty grows", std::vector<std::int32_t>{}, 2, nullopt, 3, {3, 3}, false},
    };
    for (const size_case& c : cases) {
        // Each case starts from a fresh array, so an earlier case cannot affect it.
        growable_array<std::int32_t> a;
        if (c.before) a = int_array(1, *c.before);
        const void* before = storage_of(a);
        re_allocate_integer(a, c.n, c.exact, c.init_val);
        expect_values(a, 1, c.after, c.what);
        // Storage is compared only when an array existed before the call. An unallocated one has
        // no storage to compare.
        if (c.before) {
            EXPECT_EQ(storage_of(a) == before, c.same_storage) << c.what;
        }
    }
}

TEST(ReAllocateSizeForm, ArrayWithOtherLowerBoundKeepsItsFirstElementsByPosition) {
    growable_array<std::int32_t> a = int_array(5, {50, 60, 70});
    // Kept bounds stay 5..7 here.
    re_allocate(a, 3, false);  // same extent: untouched, bounds included
    expect_values(a, 5, {50, 60, 70}, "unchanged");
    // Growing rebuilds the array from index 1. Old elements are kept by position, so the 50 that
    // was at index 5 ends up at index 1.
    re_allocate(a, 4, nullopt, 0);
    expect_values(a, 1, {50, 60, 70, 0}, "re-indexed from 1");
}

// A kept element must come through the copy bit for bit, and so must the fill. All of them are
// checked through bits.
TEST(ReAllocateSizeForm, RealKeepsBitPatterns) {
    const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7ff4000000001234});
    growable_array<double> a;
    re_allocate_real(a, 2);
    a(1) = payload_nan;
    a(2) = -0.0;
    re_allocate(a, 4, nullopt, std::bit_cast<double>(std::uint64_t{0xfff8000000000abc}));
    EXPECT_EQ(bits(a(1)), 0x7ff4000000001234u);
    EXPECT_EQ(bits(a(2)), bits(-0.0));
    EXPECT_EQ(bits(a(3)), 0xfff8000000000abcu);
    EXPECT_EQ(bits(a(4)), 0xfff8000000000abcu);
}

TEST(ReAllocateSizeForm, ComplexKeptAndFilled) {
    growable_array<complex> a;
    re_allocate_complex(a, 1, nullopt, complex(1.5, -0.0));
    re_allocate(a, 3, nullopt, complex(0.0, 2.0));
    EXPECT_EQ(a(1), complex(1.5, 0.0));
    // == cannot tell 0.0 from -0.0, so signbit shows that the sign of the kept imaginary part
    // survived.
    EXPECT_TRUE(std::signbit(a(1).imag()));
    EXPECT_EQ(a(3), complex(0.0, 2.0));
}

// Words other than the usual ones (1, -2, 5) are kept unchanged. A fill of true writes word -1.
TEST(ReAllocateSizeForm, LogicalWordsKeptBitForBit) {
    growable_array<logical> a;
    re_allocate_logical(a, 3, nullopt, rt::logical::from_word(5));
    a(1) = rt::logical::from_word(1);
    a(2) = rt::logical::from_word(-2);
    re_allocate(a, 5, nullopt, true);
    EXPECT_EQ(a(1).word, 1);
    EXPECT_EQ(a(2).word, -2);
    EXPECT_EQ(a(3).word, 5);
    EXPECT_EQ(a(4).word, -1);
}

TEST(ReAllocateSizeForm, TextsKeepTheirElementLength) {
    // The constructor argument is the element length. Every element is 300 characters, whatever
    // text is set.
    string_array a(300);
    re_allocate_string(a, 20);
    for (std::int32_t i = 1; i <= 20; ++i) a.set(i, "line " + std::to_string(i));

    const struct {
        std::string init_val;
        std::string expected;
    } fills[] = {
        {"abc", "abc" + std::string(297, ' ')},
        {std::string(400, 'x'), std::string(300, 'x')},
        {"", std::string(300, ' ')},
    };
    for (const auto& f : fills) {
        // A copy for each fill, so every fill starts from the same 20 lines.
        string_array b = a;
        re_allocate(b, 42, nullopt, f.init_val);
        ASSERT_EQ(b.size(), 42);
        EXPECT_EQ(b.elem_len(), 300u);
        for (std::int32_t i = 1; i <= 20; ++i) EXPECT_EQ(b(i), a(i));
        for (std::int32_t i = 21; i <= 42; ++i) EXPECT_EQ(b(i), f.expected) << f.init_val.size();
    }
    string_array c = a;
    // Shrinking keeps the element length and the first elements.
    re_allocate_string(c, 3);
    EXPECT_EQ(c.size(), 3);
    EXPECT_EQ(c.elem_len(), 300u);
    EXPECT_EQ(c(3), a(3));
}

TEST(ReAllocateSizeForm, CaptureBufferDoublesItsLineCount) {
    // The message output's pattern: 20 lines first, then twice the line count when full.
    string_array buffer(300);
    std::vector<std::int64_t> capacities;
    std::int32_t n_buffer_lines = 0;
    for (std::int32_t k = 1; k <= 100; ++k) {
        ++n_buffer_lines;
        if (!buffer.allocated()) {
            re_allocate_string(buffer, 20);
            capacities.push_back(buffer.size());
        } else if (n_buffer_lines > buffer.size()) {
            re_allocate_string(buffer, 2 * n_buffer_lines);
            capacities.push_back(buffer.size());
        }
        buffer.set(n_buffer_lines, "message " + std::to_string(k));
    }
    EXPECT_EQ(capacities, (std::vector<std::int64_t>{20, 42, 86, 174}));
    // Elements are padded to 300 characters, so the trailing blanks are trimmed before comparing.
    for (std::int32_t k = 1; k <= 100; ++k) EXPECT_EQ(rt::trim(buffer(k)), "message " + std::to_string(k));
}

TEST(ReAllocateSizeForm, VarStringRecordsAreCopiedDeep) {
    growable_array<var_length_string_struct> a;
    re_allocate_var_string(a, 3);
    // A new record without a fill has no text, which is different from holding an empty text.
    for (const var_length_string_struct& r : a.elements()) EXPECT_FALSE(r.str.has_value());
    a(2).str = "abcde";
    a(3).str = "";
    for (const opt_var_string& init_val : {opt_var_string{}, opt_var_string{var_length_string_struct{}},
                                           opt_var_string{var_length_string_struct{"xy"}}}) {
        // A copy for each fill value, taken from the same three records.
        growable_array<var_length_string_struct> b = a;
        re_allocate(b, 6, nullopt, init_val);
        EXPECT_FALSE(b(1).str.has_value());
        EXPECT_EQ(b(2).str, std::optional<std::string>("abcde"));
        EXPECT_EQ(b(3).str, std::optional<std::string>(""));  // empty, not unallocated
        // Filling with a default record gives new records without text, the same as having no
        // fill.
        const std::optional<std::string> fill = init_val ? init_val->str : std::nullopt;
        for (std::int32_t i = 4; i <= 6; ++i) EXPECT_EQ(b(i).str, fill);
        if (fill) {
            // Appending to record 4 must leave record 5 unchanged, which shows that the fill was
            // copied into each record.
            b(4).str->append("!");
            EXPECT_EQ(b(5).str, fill);  // every new record owns its text
        }
    }
}

// Records copy their pointers but not their targets. After growing, a kept record still reaches
// the same objects, and the new records are null in every member.
TEST(ReAllocateSizeForm, AllPointerRecordsShareTheirTargets) {
    double r = 1.0;
    std::int32_t i = 2;
    rt::logical l = true;
    growable_array<double> r1;
    growable_array<std::int32_t> i1;
    growable_array<all_pointer_struct> a;
    re_allocate_all_pointer(a, 2);
    a(1) = {&r, &i, &l, &r1, &i1};
    a(2).r = &r;
    re_allocate(a, 4);
    EXPECT_EQ(a(1).r, &r);
    EXPECT_EQ(a(1).i, &i);
    EXPECT_EQ(a(1).l, &l);
    EXPECT_EQ(a(1).r1, &r1);
    EXPECT_EQ(a(1).i1, &i1);
    *a(2).r = 5.0;
    EXPECT_EQ(r, 5.0);
    for (std::int32_t k = 3; k <= 4; ++k) {
        EXPECT_EQ(a(k).r, nullptr);
        EXPECT_EQ(a(k).i, nullptr);
        EXPECT_EQ(a(k).l, nullptr);
        EXPECT_EQ(a(k).r1, nullptr);
        EXPECT_EQ(a(k).i1, nullptr);
    }
}

// Trace of the fourth row: "abcdef" grown to 8 with fill "zq" gives "abcdefzz", so only the first
// character of the fill pads. With exact false, n 3 keeps all 6 characters. An n of 0 or less
// gives an allocated empty string, even when the string was unallocated.
TEST(ReAllocateVarString1, Table) {
    const struct {
        std::optional<std::string> before;
        std::int32_t n;
        opt_logical exact;
        opt_text init_val;
        std::optional<std::string> after;  // nullopt: only the length and the kept part checked
        std::size_t length;
    } cases[] = {
        {"abcdef", 3, nullopt, nullopt, "abc", 3},   {"abcdef", 3, false, nullopt, "abcdef", 6},
        {"abcdef", 8, nullopt, nullopt, nullopt, 8}, {"abcdef", 8, false, "zq", "abcdefzz", 8},
        {"abcdef", 6, nullopt, "z", "abcdef", 6},    {nullopt, 0, nullopt, nullopt, "", 0},
        {nullopt, 3, nullopt, "k", "kkk", 3},        {nullopt, -4, nullopt, nullopt, "", 0},
        {"ab", -4, nullopt, nullopt, "", 0},
    };
    for (const auto& c : cases) {
        std::optional<std::string> vstr = c.before;
        re_allocate(vstr, c.n, c.exact, c.init_val);
        ASSERT_TRUE(vstr.has_value());
        EXPECT_EQ(vstr->size(), c.length);
        if (c.after) {
            EXPECT_EQ(*vstr, *c.after) << c.n;
        } else {
            // Only rows with an existing string leave after unset. For these, the padding has no
            // fill to check, so only the kept prefix is compared.
            EXPECT_EQ(vstr->substr(0, c.before->size()), *c.before);
        }
    }
}

// ---------------------------------------------------------------- pointer form

TEST(ReAssociate, NullReferenceGetsANewTarget) {
    pointer_array<std::int32_t> p;
    // A handle with no target gets a new one with bounds 1..3, every element filled with 5.
    re_associate_integer(p, 3, nullopt, 5);
    ASSERT_TRUE(p.associated());
    expect_values(*p, 1, {5, 5, 5}, "new target");
}

TEST(ReAssociate, RebuildReindexesFromTheOldLowerBound) {
    pointer_array<std::int32_t> p;
    p.allocate(0, 3);
    for (std::int32_t i = 0; i <= 3; ++i) (*p)(i) = 10 + i;
    const growable_array<std::int32_t>* old_target = p.get();

    // An extent of 4 matches 0..3, so the target, its address and its bounds all stay as they
    // were.
    re_associate(p, 4);  // same extent: same target, bounds kept
    EXPECT_EQ(p.get(), old_target);
    EXPECT_EQ(p->lbound(), 0);
    // Smaller with exact false keeps the target unchanged.
    re_associate(p, 2, false);
    EXPECT_EQ(p.get(), old_target);

    // Growing points the handle at a new target with bounds 1..6. The old values keep their
    // positions, and the rest get the fill -1.
    re_associate(p, 6, nullopt, -1);
    EXPECT_NE(p.get(), old_target);
    expect_values(*p, 1, {10, 11, 12, 13, -1, -1}, "re-pointed");
    re_associate(p, 2);
    expect_values(*p, 1, {10, 11}, "shrunk");
    // An n of 0 or less gives an associated target that is empty, with bounds 1..0.
    re_associate(p, -4);
    expect_values(*p, 1, {}, "empty");
}

TEST(ReAssociate, ElementTypes) {
    string_pointer_array s(8);
    // The element length is 8, so the fill is cut to "abcdefgh", and "one" and "abc" are padded
    // with blanks.
    re_associate_string(s, 2, nullopt, "abcdefghijkl");
    s->set(1, "one");
    re_associate(s, 3, nullopt, "abc");
    EXPECT_EQ(s->elem_len(), 8u);
    EXPECT_EQ((*s)(1), "one     ");
    EXPECT_EQ((*s)(2), "abcdefgh");
    EXPECT_EQ((*s)(3), "abc     ");

    pointer_array<var_length_string_struct> v;
    re_associate_var_string(v, 2);
    (*v)(2).str = "hello";
    // The kept records keep their text, or their lack of text. The new record gets its own copy of
    // "w".
    re_associate(v, 3, nullopt, var_length_string_struct{"w"});
    EXPECT_FALSE((*v)(1).str.has_value());
    EXPECT_EQ((*v)(2).str, std::optional<std::string>("hello"));
    EXPECT_EQ((*v)(3).str, std::optional<std::string>("w"));

    pointer_array<double> r;
    re_associate_real(r, 1, nullopt, -0.0);
    re_associate(r, 2, nullopt, 1.0);
    // The kept element keeps the sign of -0.0 and is not overwritten by the fill.
    EXPECT_EQ(bits((*r)(1)), bits(-0.0));

    pointer_array<logical> l;
    re_associate_logical(l, 1, nullopt, rt::logical::from_word(1));
    re_associate(l, 3);
    // Growing without a fill keeps the first element's word 1 unchanged.
    EXPECT_EQ((*l)(1).word, 1);
}

TEST(ReAssociate, TargetsKeepTheDeclaredElementLength) {
    // A target replaced through the handle by a text array of another element length: the
    // handle's routines go on in the declared length (without the rule they would copy
    // 12-character elements into 8-character storage).
    string_pointer_array s(8);
    re_associate_string(s, 2, nullopt, "x");
    *s = string_array(12);
    EXPECT_EQ(s->elem_len(), 8u);
    // Setting a 12-character text cuts it to the handle's length of 8.
    s->allocate(1, 4);
    s->set(1, "abcdefghijkl");
    // The four elements shrink to three. Element 1 keeps its cut text, and element 3 still holds
    // the blanks it received when it was allocated.
    re_associate_string(s, 3);
    EXPECT_EQ(s->elem_len(), 8u);
    EXPECT_EQ((*s)(1), "abcdefgh");
    EXPECT_EQ((*s)(3), "        ");

    string_array wide(12);
    wide.allocate(0, 1);
    wide.set(0, "0123456789ab");
    wide.set(1, "xy");
    *s = wide;  // elements cut or padded, bounds taken
    EXPECT_EQ(s->elem_len(), 8u);
    EXPECT_EQ(s->lbound(), 0);
    EXPECT_EQ((*s)(0), "01234567");
    EXPECT_EQ((*s)(1), "xy      ");
    string_array narrow(4);
    // A plain text array also keeps its own element length when assigned, and takes the other
    // array's bounds.
    narrow = wide;
    EXPECT_EQ(narrow.elem_len(), 4u);
    EXPECT_EQ(narrow(0), "0123");

    // A handle assigned another keeps its own layout too.
    string_pointer_array t(12);
    re_associate_string(t, 2, nullopt, "0123456789ab");
    // After the move, t has no target. s keeps length 8 and cuts t's 12-character texts.
    s = std::move(t);
    EXPECT_FALSE(t.associated());
    EXPECT_EQ(s->elem_len(), 8u);
    EXPECT_EQ((*s)(2), "01234567");
    // Growing from 2 to 4 keeps element 1. The new elements get "z" padded to 8 characters.
    re_associate_string(s, 4, nullopt, "z");
    EXPECT_EQ((*s)(1), "01234567");
    EXPECT_EQ((*s)(4), "z       ");

    string_array2d s2(3);
    string_array2d wide2(6);
    re_allocate_string2d(wide2, 2, 2, nullopt, "abcdef");
    // s2 takes wide2's 2 by 2 bounds, and each element is cut to its own length of 3.
    s2 = wide2;
    EXPECT_EQ(s2.elem_len(), 3u);
    EXPECT_EQ(s2(2, 2), "abc");
    // Growing to 3 by 3 keeps (2, 2). The new elements are filled with "q" padded to 3 characters.
    re_allocate_string2d(s2, 3, 3, nullopt, "q");
    EXPECT_EQ(s2(2, 2), "abc");
    EXPECT_EQ(s2(3, 3), "q  ");
}

// ---------------------------------------------------------------- bounds form

struct bounds_case {
    const char* what;
    std::optional<bounds> before;  // elements hold their own index; nullopt: unallocated
    std::int32_t n1, n2;
    opt_logical exact;
    std::optional<std::int32_t> init_val;
    // The lower bound expected after the call. after lists the expected values from that bound up.
    std::int32_t lower_after;
    std::vector<std::int32_t> after;
    bool same_storage;
};

// In the bounds form, elements are kept by index, not by position. Going from 1..10 to 5..15 keeps
// the values 5..10 in place and fills 11..15 with 0. Going to 0..9 fills index 0 and keeps 1..9.
// With exact false, bounds inside the old ones keep everything in the same storage, but 2..11 goes
// past 10 and gives exactly 2..11. A range such as 5..4 gives bounds 1..0.
TEST(ReAllocateBoundsForm, IntegerTable) {
    const bounds b1_10{1, 10};
    const bounds b5_15{5, 15};
    const bounds empty{1, 0};
    const bounds_case cases[] = {
        {"unallocated -2..3", nullopt, -2, 3, nullopt, 7, -2, {7, 7, 7, 7, 7, 7}, false},
        {"1..10 to 5..15", b1_10, 5, 15, nullopt, 0, 5, {5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0}, false},
        {"same bounds: no fill", b5_15, 5, 15, nullopt, 0, 5, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true},
        {"same size, other bounds", b1_10, 0, 9, nullopt, -1, 0, {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"inside, exact false", b1_10, 3, 8, false, -1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {"same lower, inside, exact false", b1_10, 1, 5, false, -1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {"same upper, inside, exact false",
         b1_10,
         4,
         10,
         false,
         -1,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         true},
        {"beyond above, exact false", b1_10, 2, 11, false, -1, 2, {2, 3, 4, 5, 6, 7, 8, 9, 10, -1}, false},
        {"inside, exact", b1_10, 3, 8, nullopt, -1, 3, {3, 4, 5, 6, 7, 8}, false},
        {"below, exact false", b1_10, 0, 5, false, -1, 0, {-1, 1, 2, 3, 4, 5}, false},
        {"disjoint", b1_10, 20, 30, nullopt, 4, 20, std::vector<std::int32_t>(11, 4), false},
        {"disjoint, no fill", b1_10, 20, 22, nullopt, nullopt, 20, {any, any, any}, false},
        {"to 5..4", b1_10, 5, 4, nullopt, nullopt, 1, {}, false},
        {"empty to 5..4 again", empty, 5, 4, nullopt, nullopt, 1, {}, false},
        {"empty to 1..0", empty, 1, 0, nullopt, 3, 1, {}, true},
        {"empty grows", empty, 2, 3, false, 3, 2, {3, 3}, false},
    };
    for (const bounds_case& c : cases) {
        growable_array<std::int32_t> a;
        if (c.before) {
            a.allocate(c.before->lower, c.before->upper);
            // Each element holds its own index, so the table can check which old elements were
            // kept by index.
            for (std::int32_t i = a.lbound(); i <= a.ubound(); ++i) a(i) = i;
        }
        const void* before = storage_of(a);
        re_allocate2_integer(a, c.n1, c.n2, c.exact, c.init_val);
        expect_values(a, c.lower_after, c.after, c.what);
        if (c.before) {
            EXPECT_EQ(storage_of(a) == before, c.same_storage) << c.what;
        }
    }
}

TEST(ReAllocateBoundsForm, ElementTypes) {
    double r = 0.0;
    growable_array<all_pointer_struct> p;
    // Going from 1..3 to 2..5 keeps indices 2 and 3 pointing at r. Index 1 is dropped, and the new
    // indices are null.
    re_allocate2_all_pointer(p, 1, 3);
    for (std::int32_t i = 1; i <= 3; ++i) p(i).r = &r;
    re_allocate2(p, 2, 5);
    EXPECT_EQ(p(2).r, &r);
    EXPECT_EQ(p(3).r, &r);
    EXPECT_EQ(p(4).r, nullptr);
    EXPECT_EQ(p(5).i1, nullptr);

    for (const opt_var_string& init_val : {opt_var_string{}, opt_var_string{var_length_string_struct{}},
                                           opt_var_string{var_length_string_struct{"init"}}}) {
        growable_array<var_length_string_struct> v;
        re_allocate2_var_string(v, 1, 2);
        v(2).str = "fives";
        // Index 2 keeps "fives". Indices 3 and 4 get the fill, or no text when the fill has none.
        re_allocate2(v, 2, 4, nullopt, init_val);
        EXPECT_EQ(v.lbound(), 2);
        EXPECT_EQ(v(2).str, std::optional<std::string>("fives"));
        const std::optional<std::string> fill = init_val ? init_val->str : std::nullopt;
        EXPECT_EQ(v(3).str, fill);
        EXPECT_EQ(v(4).str, fill);
    }

    string_array s(8);
    // The fill is cut to the element length of 8.
    re_allocate2_string(s, 0, 1, nullopt, "abcdefghijkl");
    EXPECT_EQ(s(0), "abcdefgh");
    // Index 1 is kept, cut text included. The new index 2 gets "abc" padded with blanks.
    re_allocate2(s, 1, 2, nullopt, "abc");
    EXPECT_EQ(s.elem_len(), 8u);
    EXPECT_EQ(s(1), "abcdefgh");
    EXPECT_EQ(s(2), "abc     ");

    growable_array<logical> l;
    re_allocate2_logical(l, -1, 0, nullopt, rt::logical::from_word(1));
    // Indices -1 and 0 keep word 1. The new indices 1 and 2 get no fill and are not checked.
    re_allocate2(l, -1, 2);
    EXPECT_EQ(l(-1).word, 1);
    EXPECT_EQ(l(0).word, 1);

    growable_array<double> d;
    re_allocate2_real(d, 3, 3, nullopt, std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}));
    // Index 3 keeps its bit pattern, and the new index 2 gets the bits of -0.0.
    re_allocate2(d, 2, 4, nullopt, -0.0);
    EXPECT_EQ(bits(d(3)), 0x7ff0000000000001u);
    EXPECT_EQ(bits(d(2)), bits(-0.0));

    growable_array<complex> z;
    re_allocate2_complex(z, 1, 1, nullopt, complex(1, 2));
    // The new index 0 takes the fill, and the kept index 1 still holds (1, 2).
    re_allocate2(z, 0, 1, nullopt, complex(3, 4));
    EXPECT_EQ(z(0), complex(3, 4));
    EXPECT_EQ(z(1), complex(1, 2));
}

// ---------------------------------------------------------------- two dimensions

namespace {

// Inclusive lower and upper bounds for each of the two dimensions.
struct dims2 {
    bounds d1, d2;
};

// n1 and n2 are the upper bounds. lb1 = 3 with n1 = 5 gives 3..5. Lower bounds passed with
// unchanged upper bounds, or with smaller ones when exact is false, leave the array and its bounds
// as they were. Going from 4 by 2 to 2 by 4 with exact false shrinks one dimension and grows the
// other, so the array is rebuilt to exactly 2 by 4.
struct two_dim_case {
    const char* what;
    std::optional<dims2> before;  // element (i, j) holds 100 * i + j; nullopt: unallocated
    std::int32_t n1, n2;
    opt_logical exact;
    bool with_init;  // init_val 9
    // Optional lower bounds for each dimension. nullopt gives 1 for a rebuilt array.
    opt_int lb1, lb2;
    // The bounds expected after the call.
    dims2 after;
    bool same_storage;
};

// One case a line, so that the table reads as a table.
// clang-format off
const two_dim_case two_dim_cases[] = {
    {"unallocated 3 by 2", nullopt, 3, 2, nullopt, false, nullopt, nullopt, {{1, 3}, {1, 2}}, false},
    {"unallocated with init", nullopt, 3, 2, nullopt, true, nullopt, nullopt, {{1, 3}, {1, 2}}, false},
    {"same upper bounds, other lb1", dims2{{1, 4}, {1, 4}}, 4, 4, nullopt, true, 0, nullopt, {{1, 4}, {1, 4}}, true},
    {"shrink", dims2{{1, 4}, {1, 4}}, 2, 3, nullopt, true, nullopt, nullopt, {{1, 2}, {1, 3}}, false},
    {"shrink, exact false", dims2{{1, 4}, {1, 4}}, 2, 3, false, true, nullopt, nullopt, {{1, 4}, {1, 4}}, true},
    {"grow, exact false", dims2{{1, 2}, {1, 2}}, 4, 4, false, true, nullopt, nullopt, {{1, 4}, {1, 4}}, false},
    {"larger and smaller", dims2{{1, 4}, {1, 2}}, 2, 4, false, true, nullopt, nullopt, {{1, 2}, {1, 4}}, false},
    {"empty grows", dims2{{1, 0}, {1, 5}}, 3, 5, nullopt, true, nullopt, nullopt, {{1, 3}, {1, 5}}, false},
    {"empty, 0 by 5", dims2{{1, 0}, {1, 5}}, 0, 5, nullopt, true, nullopt, nullopt, {{1, 0}, {1, 5}}, true},
    {"lb1 3", dims2{{1, 4}, {1, 4}}, 5, 4, nullopt, true, 3, nullopt, {{3, 5}, {1, 4}}, false},
    {"lb1 0", dims2{{1, 4}, {1, 4}}, 5, 4, nullopt, true, 0, nullopt, {{0, 5}, {1, 4}}, false},
    {"lb1 0 without init", dims2{{1, 4}, {1, 4}}, 5, 4, nullopt, false, 0, nullopt, {{0, 5}, {1, 4}}, false},
    {"negative lower bounds", dims2{{1, 4}, {1, 4}}, 2, 2, nullopt, true, -1, -2, {{-1, 2}, {-2, 2}}, false},
    {"other lower bounds kept", dims2{{-3, 4}, {2, 3}}, 3, 3, false, true, 5, 5, {{-3, 4}, {2, 3}}, true},
    {"to empty", dims2{{1, 4}, {1, 4}}, 3, 0, nullopt, true, nullopt, nullopt, {{1, 3}, {1, 0}}, false},
};
// clang-format on

template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}
// Logical elements are compared word for word, so words other than the usual ones are checked too.
bool same(rt::logical a, rt::logical b) { return a.word == b.word; }

// Whether (i, j) existed before the call, and so must still hold its old value 100 * i + j.
bool inside(const dims2& d, std::int32_t i, std::int32_t j) {
    return i >= d.d1.lower && i <= d.d1.upper && j >= d.d2.lower && j <= d.d2.upper;
}

// Runs the table on one element type; `value` makes the element for a number. A rebuild
// shows as new storage unless the old storage is freed first (the real routine), which may
// hand back the same address.
template <class T, class Resize, class Value>
void run_two_dim_table(Resize resize, Value value, bool new_storage_on_rebuild = true) {
    for (const two_dim_case& c : two_dim_cases) {
        growable_array2d<T> a;
        if (c.before) {
            // Each element's value encodes its indices, so an old element can be found by index
            // after the call.
            a.allocate(c.before->d1.lower, c.before->d1.upper, c.before->d2.lower, c.before->d2.upper);
            for (std::int32_t j = a.lbound(2); j <= a.ubound(2); ++j)
                for (std::int32_t i = a.lbound(1); i <= a.ubound(1); ++i) a(i, j) = value(100 * i + j);
        }
        // The address of the first element, or null when the array is unallocated or empty.
        // Storage is then compared only when there was storage to compare.
        const auto first_element = [&a]() -> const T* {
            return a.allocated() && a.size() > 0 ? &a(a.lbound(1), a.lbound(2)) : nullptr;
        };
        const T* before = first_element();
        // The fill is value(9) when with_init is set, and none otherwise.
        resize(a, c.n1, c.n2, c.exact, c.with_init ? std::optional<T>(value(9)) : std::nullopt, c.lb1, c.lb2);
        ASSERT_TRUE(a.allocated()) << c.what;
        EXPECT_EQ(a.lbound(1), c.after.d1.lower) << c.what;
        EXPECT_EQ(a.ubound(1), c.after.d1.upper) << c.what;
        EXPECT_EQ(a.lbound(2), c.after.d2.lower) << c.what;
        EXPECT_EQ(a.ubound(2), c.after.d2.upper) << c.what;
        // Some tables pass false, and for them an address match proves nothing, so the comparison
        // is skipped.
        if (before != nullptr && new_storage_on_rebuild) {
            EXPECT_EQ(first_element() == before, c.same_storage) << c.what;
        }
        for (std::int32_t j = a.lbound(2); j <= a.ubound(2); ++j) {
            for (std::int32_t i = a.lbound(1); i <= a.ubound(1); ++i) {
                // An element that existed before must keep its value. A new element must hold the
                // fill, or it is left unchecked when there is no fill.
                if (c.before && inside(*c.before, i, j)) {
                    EXPECT_TRUE(same(a(i, j), value(100 * i + j))) << c.what << " (" << i << "," << j << ")";
                } else if (c.with_init) {
                    EXPECT_TRUE(same(a(i, j), value(9))) << c.what << " (" << i << "," << j << ")";
                }
            }
        }
    }
}

}  // namespace

TEST(ReAllocateTwoDim, IntegerTable) {
    run_two_dim_table<std::int32_t>([](auto& a, const auto&... args) { re_allocate_integer2d(a, args...); },
                                    [](std::int32_t v) { return v; });
}

TEST(ReAllocateTwoDim, RealTableThroughTheTemporary) {
    // false: this routine may free the old storage before allocating, so a rebuild can return the
    // same address.
    run_two_dim_table<double>([](auto& a, const auto&... args) { re_allocate_real2d(a, args...); },
                              [](std::int32_t v) { return v + 0.25; }, false);
}

TEST(ReAllocateTwoDim, LogicalTableKeepsWords) {
    // Odd and even words alike; the whole word is compared.
    run_two_dim_table<logical>([](auto& a, const auto&... args) { re_allocate(a, args...); },
                               [](std::int32_t v) { return rt::logical::from_word(v); });
}

TEST(ReAllocateTwoDim, TextsAndRecords) {
    string_array2d s(8);
    // The fill is cut to the element length of 8.
    re_allocate_string2d(s, 1, 1, nullopt, "abcdefghijkl");
    EXPECT_EQ(s(1, 1), "abcdefgh");
    // (1, 1) is kept. The three new elements get "abc" padded to 8 characters.
    re_allocate(s, 2, 2, nullopt, "abc");
    EXPECT_EQ(s.elem_len(), 8u);
    EXPECT_EQ(s(1, 1), "abcdefgh");
    EXPECT_EQ(s(2, 1), "abc     ");
    EXPECT_EQ(s(2, 2), "abc     ");
    s.set(1, 2, "x");
    // lb1 = 0 gives bounds 0..2 by 1..3. (1, 2) is kept by index, and the new (0, 3) has no fill
    // but is still 8 characters long.
    re_allocate(s, 2, 3, nullopt, nullopt, 0);
    EXPECT_EQ(s(1, 2), "x       ");
    EXPECT_EQ(s(0, 3).size(), 8u);

    for (const opt_var_string& init_val : {opt_var_string{}, opt_var_string{var_length_string_struct{}},
                                           opt_var_string{var_length_string_struct{"in"}}}) {
        growable_array2d<var_length_string_struct> v;
        re_allocate_var_string2d(v, 1, 2);
        v(1, 1).str = "abcde";
        // (1, 1) keeps its text and (1, 2) still has none. Only the new column gets the fill.
        re_allocate(v, 2, 2, nullopt, init_val);
        EXPECT_EQ(v(1, 1).str, std::optional<std::string>("abcde"));
        EXPECT_FALSE(v(1, 2).str.has_value());
        const std::optional<std::string> fill = init_val ? init_val->str : std::nullopt;
        EXPECT_EQ(v(2, 1).str, fill);
        EXPECT_EQ(v(2, 2).str, fill);
    }

    growable_array2d<logical> l;
    re_allocate_logical2d(l, 1, 1, nullopt, rt::logical::from_word(1));
    // Growing without a fill keeps (1, 1)'s word 1.
    re_allocate(l, 2, 2);
    EXPECT_EQ(l(1, 1).word, 1);
}

// ---------------------------------------------------------------- fatal reports

using ReAllocateDeathTest = ::testing::Test;

TEST_F(ReAllocateDeathTest, SizeOverflowEndsTheRun) {
    // A regular expression that matches the start of the report on standard error. \\. matches a
    // literal dot.
    const char* report = "Cannot allocate array - overflow on array size calculation\\.\nStack trace:";
    const auto exit_status = ::testing::ExitedWithCode(rt::alloc_failure_status);
    // Trace: INT32_MIN..INT32_MAX spans 2^32 in each dimension. That is 2^64 elements of 4 bytes,
    // more than a 64-bit byte count can hold.
    EXPECT_EXIT(
        {
            growable_array2d<std::int32_t> a;
            re_allocate_integer2d(a, INT32_MAX, INT32_MAX, nullopt, nullopt, INT32_MIN, INT32_MIN);
        },
        exit_status, report);
    // -(2^30)+1 .. 2^30 spans 2^31 per dimension. That is 2^62 elements of 8 bytes, or 2^65 bytes.
    EXPECT_EXIT(
        {
            growable_array2d<double> a;
            re_allocate_real2d(a, 1 << 30, 1 << 30, nullopt, nullopt, -(1 << 30) + 1, -(1 << 30) + 1);
        },
        exit_status, report);
    // 4 elements of 2^62 bytes come to 2^64 bytes, one more than 64 bits can hold.
    EXPECT_EXIT(
        {
            string_array s(std::size_t{1} << 62);
            re_allocate_string(s, 4);
        },
        exit_status, report);
}

TEST_F(ReAllocateDeathTest, ExhaustedMemoryEndsTheRun) {
    const char* report = "insufficient virtual memory\nStack trace:";
    const auto exit_status = ::testing::ExitedWithCode(rt::alloc_failure_status);
    // The installed handler, called directly, prints the exhausted-memory report and ends the run
    // with the failure status.
    EXPECT_EXIT(
        {
            rt::install_allocation_failure_report();
            std::get_new_handler()();
        },
        exit_status, report);
    // 2^63 bytes fit in 64 bits but no object can be that large.
    EXPECT_EXIT(
        {
            growable_array2d<double> a;
            re_allocate_real2d(a, 1 << 30, 1 << 30, nullopt, nullopt, -(1 << 30) + 1, (1 << 29) + 1);
        },
        exit_status, report);
    // A sanitizer's allocator answers a request the system refuses in its own way.
    if (test_support::sanitizer() == nullptr) {
        // A real request that the system refuses, with and without the new handler installed.
        EXPECT_EXIT(
            {
                growable_array2d<double> a;
                re_allocate_real2d(a, 1 << 20, 1 << 20);
            },
            exit_status, report);
        // Once the handler is installed, a library allocation through the replaced global operator
        // new also ends with the report, not with bad_alloc.
        EXPECT_EXIT(
            {
                rt::install_allocation_failure_report();
                growable_array<double> a;
                re_allocate_real(a, 100);
                std::vector<char> huge(std::size_t{1} << 46);
                // An allocation whose storage is never used may be left out by the compiler
                // (clang does): its address goes through a volatile, which keeps it.
                static char* volatile keep = nullptr;
                keep = huge.data();
                if (keep != nullptr) std::_Exit(0);  // reached only if the request was granted
            },
            exit_status, report);
    }
}

// Each case builds its array inside the death test. Parts of the byte count can each fit while
// their product does not. For example, 4 elements of 2^62 bytes come to 2^64.
TEST_F(ReAllocateDeathTest, ByteCountDecidesTheReportForEveryElementKind) {
    // More than 64 bits of bytes: the overflow report; any other failure: exhausted memory.
    const std::string overflow =
        "Cannot allocate array - overflow on array size calculation\\.\nStack trace:";
    const std::string exhausted = "insufficient virtual memory\nStack trace:";
    constexpr std::size_t two_to_61 = std::size_t{1} << 61;
    const struct {
        const char* what;
        // A plain function pointer holds each captureless lambda. two_to_61 is constexpr, so the
        // lambdas can use it without capturing it.
        void (*resize)();
        // A reference to one of the two strings above, which outlive the loop.
        const std::string& report;
    } cases[] = {
        {"text, 2^63 bytes",
         [] {
             string_array s(2 * two_to_61);
             re_allocate_string(s, 2);
         },
         exhausted},
        {"text, one element of 2^63 + 1 bytes",
         [] {
             // A single element over 2^63 bytes still fits in 64 bits, so the run ends with the
             // exhausted-memory report.
             string_array s((std::size_t{1} << 63) + 1);
             re_allocate2_string(s, 5, 5);
         },
         exhausted},
        {"text, 2^64 bytes",
         [] {
             string_array s(2 * two_to_61);
             // Bounds -1..2 hold 4 elements of 2^62 bytes each, 2^64 bytes in all.
             re_allocate2_string(s, -1, 2);
         },
         overflow},
        {"text pointer form, 2^63 bytes",
         [] {
             string_pointer_array s(two_to_61);
             // 4 elements of 2^61 bytes come to 2^63 bytes.
             re_associate_string(s, 4);
         },
         exhausted},
        {"two-dimensional text, 2^63 bytes",
         [] {
             string_array2d s(two_to_61);
             re_allocate_string2d(s, 2, 2);
         },
         exhausted},
        {"two-dimensional text, 2^65 bytes",
         [] {
             string_array2d s(two_to_61);
             // 16 elements of 2^61 bytes come to 2^65 bytes.
             re_allocate_string2d(s, 4, 4);
         },
         overflow},
        {"integers, 2^63 bytes",
         [] {
             growable_array2d<std::int32_t> a;
             // The bounds span 2^31 by 2^30, which is 2^61 integers of 4 bytes.
             re_allocate_integer2d(a, 1 << 30, 1 << 30, nullopt, nullopt, -(1 << 30) + 1, 1);
         },
         exhausted},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case that caused it.
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.resize(), ::testing::ExitedWithCode(rt::alloc_failure_status), c.report);
    }
}
