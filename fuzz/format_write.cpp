// Format texts and records written from them. Input: the format text up to the first line
// feed, then the items (a kind byte and the item's bytes each). Texts that the compiler
// rejects end the run by design and are passed over, as are texts whose repeated groups
// would expand beyond a few thousand edits. Beside memory safety: when every data edit has
// a width, each field takes exactly its width and the blanks of the position edits that
// precede it.
#include <complex>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "runtime/format.hpp"

namespace {

constexpr std::size_t max_edits = 4096;

// An upper bound of the number of edits once groups are repeated (what `format` keeps).
bool expands_within(std::string_view text, std::size_t limit) {
    std::vector<std::size_t> scale{1};
    std::size_t total = 0, count = 0;
    bool digits = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (c >= '0' && c <= '9') {
            count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(c - '0'), limit + 1);
            digits = true;
            continue;
        }
        const std::size_t r = digits ? std::max<std::size_t>(count, 1) : 1;
        if (c == '(') {
            scale.push_back(std::min(scale.back() * r, limit + 1));
        } else if (c == ')') {
            if (scale.size() > 1) scale.pop_back();
        } else if (c != ',' && c != '.') {
            total += std::min(scale.back() * r, limit + 1);
        }
        if (c != '.') {
            count = 0;
            digits = false;
        }
        if (total > limit || scale.back() > limit) return false;
    }
    return true;
}

// The width of every data edit, or false when one has none (its width then depends on the value).
bool fixed_widths(std::span<const rt::edit_descriptor> edits) {
    for (const rt::edit_descriptor& e : edits)
        if (e.kind != rt::edit_kind::x && !(e.w > 0)) return false;
    return true;
}

// The record length after `fields` data fields, walking the edits again from the start as
// the writer does.
std::size_t expected_length(std::span<const rt::edit_descriptor> edits, std::size_t fields) {
    std::size_t length = 0, pending = 0, k = 0;
    for (std::size_t f = 0; f < fields; ++f) {
        for (;; k = (k + 1) % edits.size()) {
            if (edits[k].kind != rt::edit_kind::x) break;
            pending += static_cast<std::size_t>(*edits[k].w);
        }
        length += pending + static_cast<std::size_t>(*edits[k].w);
        pending = 0;
        k = (k + 1) % edits.size();
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const std::string_view text = in.line();
    if (!rt::format_text_valid(text) || !expands_within(text, max_edits)) return 0;
    const rt::format f(text);
    const auto edits = f.edits();
    FUZZ_CHECK(!edits.empty());
    bool has_data = false;
    for (const rt::edit_descriptor& e : edits) has_data = has_data || e.kind != rt::edit_kind::x;

    rt::record_writer w(f);
    // An item given to a format without data edits ends the run by design.
    const std::size_t items = has_data ? in.byte() % 32 : 0;
    std::size_t fields = 0;
    std::string text_item;
    for (std::size_t k = 0; k < items; ++k) {
        const std::uint8_t kind = in.byte();
        ++fields;
        switch (kind % 6) {
            case 0: w << in.value<std::int32_t>(); break;
            case 1: w << in.value<double>(); break;
            case 2: w << in.value<float>(); break;
            case 3: {
                const double re = in.value<double>();
                w << std::complex<double>(re, in.value<double>());
                ++fields;
                break;
            }
            case 4: {
                text_item.clear();
                for (std::size_t n = kind / 6 % 40; n > 0; --n)
                    text_item.push_back(static_cast<char>(in.byte()));
                w << text_item;
                break;
            }
            default: w << rt::logical::from_word(in.value<std::int32_t>()); break;
        }
    }
    if (fixed_widths(edits)) FUZZ_CHECK(w.str().size() == expected_length(edits, fields));
    w.reset();
    FUZZ_CHECK(w.str().empty());
    return 0;
}
