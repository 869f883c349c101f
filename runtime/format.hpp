#pragma once
// Format texts such as "(2i10,3es12.4)": compiled once into a flat list of edit
// descriptors that a record writer walks, each data item pulling the next data edit.
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logical.hpp"
#include "runtime/units.hpp"

namespace rt {

enum class edit_kind : std::uint8_t { i, f, e, es, g, o, z, l, a, x };

struct edit_descriptor {
    edit_kind kind = edit_kind::x;
    std::optional<int> w;  // field width (nX: the count); none for a code written without one
    int d = 0;             // digits after the point (F, E, ES, G)
    std::optional<int> m;  // minimum digits (I, O, Z), when given
};

class format {
public:
    // Parses the text; a malformed format text is a programming error and ends the run.
    explicit format(std::string_view text);
    std::span<const edit_descriptor> edits() const { return edits_; }

private:
    friend class record_writer;
    // A data edit with the blanks of the position edits between it and the data edit before.
    struct data_step {
        edit_descriptor edit;
        std::size_t blanks_before = 0;
    };
    std::vector<edit_descriptor> edits_;  // groups and repeat counts expanded
    std::vector<data_step> steps_;        // the data edits of edits_
    std::size_t trailing_blanks_ = 0;     // position edits after the last data edit
};

// True when `format` accepts `text`; unlike `format`, never ends the run.
bool format_text_valid(std::string_view text);

// Builds one record. Position edits (nX) write blanks only when a later data field writes
// after them, so a trailing nX writes nothing. A complex item takes two numeric fields.
class record_writer {
public:
    explicit record_writer(const format& f);
    record_writer& reset();
    record_writer& operator<<(std::int32_t v);
    record_writer& operator<<(double v);
    record_writer& operator<<(float v);
    record_writer& operator<<(const std::complex<double>& v);
    record_writer& operator<<(std::string_view v);
    record_writer& operator<<(const char* v) { return *this << std::string_view(v); }
    record_writer& operator<<(const std::string& v) { return *this << std::string_view(v); }
    record_writer& operator<<(logical v);
    std::string_view str() const { return {buf_.data(), len_}; }
    // Writes the record to `unit` and resets the writer for the next record.
    void write(int unit);

private:
    // The next data edit, the blanks before it written and room for a fast field after them.
    const edit_descriptor& next_data_edit();
    void put_real(const edit_descriptor& e, double v);
    // A field that only code `kind` writes, by edit(out, width); other codes get asterisks.
    template <class Edit>
    void put_field(edit_kind kind, Edit edit);
    char* room(std::size_t n);  // makes n bytes free after the record, returns where they start
    std::string& open_tail();   // the record as a string, for the general editing to append to
    void close_tail();
    const format* fmt_;
    std::size_t pos_ = 0;  // the next of fmt_->steps_
    std::size_t pending_blanks_ = 0;
    std::size_t len_ = 0;  // the record: the first len_ bytes of buf_
    std::string buf_;      // its size is the room; bytes past len_ are scratch
};

template <class... Items>
std::string format_record(std::string_view fmt, const Items&... items) {
    format f(fmt);
    record_writer w(f);
    (w << ... << items);
    return std::string(w.str());
}

template <class... Items>
void write_formatted(int unit, std::string_view fmt, const Items&... items) {
    format f(fmt);
    record_writer w(f);
    (w << ... << items);
    w.write(unit);
}

}  // namespace rt
