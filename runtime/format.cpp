// Compiling format texts and building records from them.
//
// Grammar (blanks ignored, letters in either case):
//   format := "(" list ")"       list := item { "," item }
//   item   := [r] "(" list ")" | [r] code | [n] "x"
//   code   := "i" [w ["." m]] | "o" ... | "z" ... | ("f"|"e"|"es"|"g") [w ["." d]]
//           | "l" [w] | "a" [w]
// A code without a width keeps no w, which the editing turns into its default width and
// (for a real code) digit count.
//
// A record takes more items than its format has data fields by starting the format again
// from its beginning on the same record. Items whose type does not suit their field (a
// real in an I field, a text in a numeric field, ...) fill the field with asterisks; an
// integer in an F, E, ES or G field is written as the real of the same value.
#include "runtime/format.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/edit.hpp"
#include "runtime/exit_status.hpp"
#include "runtime/fatal.hpp"

namespace rt {
namespace {

// Thrown by a checking parser in place of the fatal error.
struct malformed_text {};

class format_parser {
public:
    // A checking parser reports a malformed text by throwing malformed_text and does not
    // repeat groups (their contents are checked once).
    explicit format_parser(std::string_view text, bool checking = false)
        : source_(text), checking_(checking) {
        for (char c : text)
            if (c != ' ' && c != '\t')
                s_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }

    std::vector<edit_descriptor> parse() {
        std::vector<edit_descriptor> out;
        expect('(');
        list(out);
        expect(')');
        if (p_ != s_.size()) fail();
        return out;
    }

private:
    [[noreturn]] void fail() const {
        if (checking_) throw malformed_text{};
        fatal_error("malformed format text \"" + std::string(source_) + "\"", format_fault_status);
    }
    bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }
    void expect(char c) {
        if (!at(c)) fail();
        ++p_;
    }
    std::optional<int> number() {  // none when no digits stand here
        if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) return std::nullopt;
        long v = 0;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) {
            v = v * 10 + (s_[p_++] - '0');
            if (v > 100000) fail();
        }
        return static_cast<int>(v);
    }

    void list(std::vector<edit_descriptor>& out) {
        item(out);
        while (at(',')) {
            ++p_;
            item(out);
        }
    }

    void item(std::vector<edit_descriptor>& out) {
        const std::optional<int> count = number();
        if (count == 0) fail();
        const int r = !count || checking_ ? 1 : *count;
        if (at('(')) {
            ++p_;
            std::vector<edit_descriptor> group;
            list(group);
            expect(')');
            for (int k = 0; k < r; ++k) out.insert(out.end(), group.begin(), group.end());
            return;
        }
        if (at('x')) {
            ++p_;
            out.push_back({edit_kind::x, r, 0, std::nullopt});
            return;
        }
        edit_descriptor e = code();
        for (int k = 0; k < r; ++k) out.push_back(e);
    }

    edit_descriptor code() {
        if (p_ >= s_.size()) fail();
        const char c = s_[p_++];
        edit_descriptor e;
        switch (c) {
            case 'i': e.kind = edit_kind::i; break;
            case 'o': e.kind = edit_kind::o; break;
            case 'z': e.kind = edit_kind::z; break;
            case 'f': e.kind = edit_kind::f; break;
            case 'g': e.kind = edit_kind::g; break;
            case 'l': e.kind = edit_kind::l; break;
            case 'a': e.kind = edit_kind::a; break;
            case 'e':
                e.kind = edit_kind::e;
                if (at('s')) {
                    ++p_;
                    e.kind = edit_kind::es;
                }
                break;
            default: fail();
        }
        e.w = number();
        if (e.kind == edit_kind::l || e.kind == edit_kind::a) return e;
        if (at('.')) {
            ++p_;
            if (!e.w) fail();
            const std::optional<int> n = number();
            if (!n) fail();
            if (e.kind == edit_kind::i || e.kind == edit_kind::o || e.kind == edit_kind::z)
                e.m = n;
            else
                e.d = *n;
        }
        return e;
    }

    std::string_view source_;
    bool checking_;
    std::string s_;
    std::size_t p_ = 0;
};

// Asterisks for an item that does not suit its field: the field's width, at least one.
void mismatch(std::string& out, const edit_descriptor& e) {
    out.append(static_cast<std::size_t>(std::max(e.w.value_or(1), 1)), '*');
}

bool is_real_kind(edit_kind k) {
    return k == edit_kind::f || k == edit_kind::e || k == edit_kind::es || k == edit_kind::g;
}

void edit_real(std::string& out, const edit_descriptor& e, double v) {
    switch (e.kind) {
        case edit_kind::f: edit_f(out, v, e.w, e.d); break;
        case edit_kind::e: edit_e(out, v, e.w, e.d); break;
        case edit_kind::es: edit_es(out, v, e.w, e.d); break;
        case edit_kind::g: edit_g(out, v, e.w, e.d); break;
        default: mismatch(out, e); break;
    }
}

}  // namespace

bool format_text_valid(std::string_view text) {
    try {
        format_parser(text, true).parse();
        return true;
    } catch (const malformed_text&) {
        return false;
    }
}

format::format(std::string_view text) : edits_(format_parser(text).parse()) {
    std::size_t blanks = 0;
    for (const edit_descriptor& e : edits_) {
        if (e.kind == edit_kind::x) {
            blanks += static_cast<std::size_t>(*e.w);
            continue;
        }
        steps_.push_back({e, blanks});
        blanks = 0;
    }
    trailing_blanks_ = blanks;
}

// The record is built in place: the fast field writers write through a raw pointer into
// room made once per field, the general editing appends to the record as a string.
record_writer::record_writer(const format& f) : fmt_(&f) { buf_.resize(256); }

record_writer& record_writer::reset() {
    len_ = 0;
    pos_ = 0;
    pending_blanks_ = 0;
    return *this;
}

namespace {

[[gnu::cold, gnu::noinline]] void grow(std::string& buf, std::size_t size) {
    buf.resize(std::max(2 * buf.size(), size));
}

}  // namespace

char* record_writer::room(std::size_t n) {
    if (buf_.size() - len_ < n) grow(buf_, len_ + n);
    return buf_.data() + len_;
}

std::string& record_writer::open_tail() {
    buf_.resize(len_);
    return buf_;
}

void record_writer::close_tail() {
    len_ = buf_.size();
    buf_.resize(std::max(buf_.capacity(), len_ + 64));
}

const edit_descriptor& record_writer::next_data_edit() {
    const auto& steps = fmt_->steps_;
    if (pos_ == steps.size()) {
        if (steps.empty()) fatal_error("format text without data fields given an item", format_fault_status);
        pending_blanks_ += fmt_->trailing_blanks_;
        pos_ = 0;
    }
    const format::data_step& s = steps[pos_++];
    const std::size_t blanks = pending_blanks_ + s.blanks_before;
    pending_blanks_ = 0;
    // Room for the blanks and for a fast field writer (w + 32 bytes) after them.
    char* o = room(blanks + static_cast<std::size_t>(std::max(s.edit.w.value_or(0), 0)) + 64);
    if (blanks <= 32)
        std::memset(o, ' ', 32);
    else
        std::memset(o, ' ', blanks);
    len_ += blanks;
    return s.edit;
}

void record_writer::put_real(const edit_descriptor& e, double v) {
    if (e.kind == edit_kind::es && e.w > 0 && e.d <= fast_field::max_digits) {
        if (char* end = fast_field::es(buf_.data() + len_, v, *e.w, e.d)) {
            len_ = static_cast<std::size_t>(end - buf_.data());
            return;
        }
    }
    edit_real(open_tail(), e, v);
    close_tail();
}

record_writer& record_writer::operator<<(std::int32_t v) {
    const edit_descriptor& e = next_data_edit();
    if (e.kind == edit_kind::i && e.w > 0 && !e.m) {
        len_ = static_cast<std::size_t>(fast_field::i(buf_.data() + len_, v, *e.w) - buf_.data());
        return *this;
    }
    if (is_real_kind(e.kind)) {
        put_real(e, static_cast<double>(v));
        return *this;
    }
    std::string& out = open_tail();
    switch (e.kind) {
        case edit_kind::i: edit_i(out, v, e.w, e.m); break;
        case edit_kind::o: edit_o(out, v, e.w, e.m); break;
        case edit_kind::z: edit_z(out, v, e.w, e.m); break;
        default: mismatch(out, e); break;
    }
    close_tail();
    return *this;
}

record_writer& record_writer::operator<<(double v) {
    put_real(next_data_edit(), v);
    return *this;
}

record_writer& record_writer::operator<<(float v) { return *this << static_cast<double>(v); }

record_writer& record_writer::operator<<(const std::complex<double>& v) {
    return *this << v.real() << v.imag();
}

template <class Edit>
void record_writer::put_field(edit_kind kind, Edit edit) {
    const edit_descriptor& e = next_data_edit();
    std::string& out = open_tail();
    if (e.kind == kind)
        edit(out, e.w);
    else
        mismatch(out, e);
    close_tail();
}

record_writer& record_writer::operator<<(std::string_view v) {
    put_field(edit_kind::a, [v](std::string& out, std::optional<int> w) { edit_a(out, v, w); });
    return *this;
}

record_writer& record_writer::operator<<(logical v) {
    put_field(edit_kind::l, [v](std::string& out, std::optional<int> w) { edit_l(out, v, w); });
    return *this;
}

void record_writer::write(int unit) {
    write_record(unit, str());
    reset();
}

}  // namespace rt
