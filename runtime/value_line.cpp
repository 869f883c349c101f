// Free-format input of one value line.
//
// Separators: a comma (with any blanks around it) or one or more blanks; tabs, carriage
// returns and line feeds count as blanks. A value is read as a fixed-column field of its
// whole text without implied decimals (runtime/field_read.hpp). Forms beyond plain values:
// - an empty value (two commas with only blanks between them, or a comma before the
//   first value) leaves its item unchanged and counts as read;
// - "r*v" is r copies of the value v, "r*" r empty values (r a positive integer);
// - "/" ends the list: it and every later item give the end condition;
// - a quoted text ('...' or "...") holds its quote doubled to write it once; a quote left
//   open runs to the end of the line; a quoted value is no number.
#include "runtime/value_line.hpp"

#include <string>

#include "runtime/field_read.hpp"
#include "runtime/text.hpp"

namespace rt {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool value_list::ends_word(char c) const {
    return is_blank_char(c) || c == ',' ||
           (options_.enders_end_words && options_.enders.find(c) != std::string_view::npos);
}

value_list::token value_list::next(std::string_view& v, bool& quoted) {
    if (repeat_left_ > 0) {
        --repeat_left_;
        v = repeat_value_;
        quoted = repeat_quoted_;
        return repeat_null_ ? token::null : token::value;
    }
    if (ended_) return token::ended;
    const std::size_t size = text_.size();
    auto skip_blanks = [&] {
        while (pos_ < size && is_blank_char(text_[pos_])) ++pos_;
    };
    skip_blanks();
    token_start_ = pos_;
    if (pos_ < size && text_[pos_] == ',') {
        if (after_value_) {
            // The comma ending the previous value; a second one holds an empty value.
            ++pos_;
            skip_blanks();
            token_start_ = pos_;
            if (pos_ < size && text_[pos_] == ',') return token::null;
        } else {
            after_value_ = true;
            return token::null;
        }
    }
    if (pos_ >= size) return token::end;
    if (options_.enders.find(text_[pos_]) != std::string_view::npos) {
        ended_ = true;
        return token::ended;
    }
    if (options_.stop_before != nullptr && options_.stop_before(text_, pos_)) return token::stopped;
    after_value_ = true;

    // An optional repeat count "r*".
    std::int64_t repeat = 1;
    std::size_t q = pos_;
    while (q < size && text_[q] >= '0' && text_[q] <= '9') ++q;
    if (q > pos_ && q < size && text_[q] == '*') {
        repeat = 0;
        for (std::size_t k = pos_; k < q; ++k) {
            repeat = repeat * 10 + (text_[k] - '0');
            if (repeat > options_.max_repeat) return token::bad;
        }
        if (repeat == 0) return token::bad;
        pos_ = q + 1;
    }

    token kind = token::value;
    quoted = false;
    if (pos_ >= size || ends_word(text_[pos_])) {
        kind = token::null;
        v = {};
    } else if (text_[pos_] == '\'' || text_[pos_] == '"') {
        const char quote = text_[pos_];
        const std::size_t start = ++pos_;
        while (pos_ < size) {
            if (text_[pos_] == quote) {
                if (pos_ + 1 < size && text_[pos_ + 1] == quote) {
                    pos_ += 2;
                    continue;
                }
                break;
            }
            ++pos_;
        }
        v = text_.substr(start, pos_ - start);
        quoted = true;
        if (pos_ < size) ++pos_;  // the closing quote
    } else {
        const std::size_t start = pos_;
        while (pos_ < size && !ends_word(text_[pos_])) ++pos_;
        v = text_.substr(start, pos_ - start);
    }
    if (repeat > 1) {
        repeat_left_ = repeat - 1;
        repeat_value_ = v;
        repeat_quoted_ = quoted;
        repeat_null_ = kind == token::null;
    }
    return kind;
}

bool value_reader::take(std::string_view& v, bool& quoted, value_status& status) {
    switch (list_.next(v, quoted)) {
        case value_list::token::end:
        case value_list::token::ended:
        case value_list::token::stopped: status = value_status::end; return false;
        case value_list::token::bad:
            ++taken_;
            wanted_ = "";
            status = value_status::bad;
            return false;
        case value_list::token::null:
            ++taken_;
            status = value_status::ok;
            return false;  // an empty value leaves the item
        case value_list::token::value: break;
    }
    ++taken_;
    last_ = v;
    return true;
}

std::string value_reader::failure() const {
    const std::string which = "value " + std::to_string(taken_);
    if (*wanted_ == '\0') return which + " has a bad repeat count";
    return which + ", " + quoted(last_) + ", is no " + wanted_;
}

value_status value_reader::read(std::int32_t& v) {
    std::string_view t;
    bool quoted = false;
    wanted_ = "integer";
    if (value_status status; !take(t, quoted, status)) return status;
    std::int32_t x = 0;
    if (quoted || !read_int_field(t, x)) return value_status::bad;
    v = x;
    return value_status::ok;
}

value_status value_reader::read(double& v) {
    std::string_view t;
    bool quoted = false;
    wanted_ = "number";
    if (value_status status; !take(t, quoted, status)) return status;
    double x = 0.0;
    if (quoted || !read_real_field(t, 0, x)) return value_status::bad;
    v = x;
    return value_status::ok;
}

value_status value_reader::read_text(std::string& v, std::size_t len) {
    std::string_view t;
    bool quoted = false;
    if (value_status status; !take(t, quoted, status)) return status;
    if (!quoted) {
        v = fit(t, len);
        return value_status::ok;
    }
    // Inside quotes a doubled quote stands for one.
    const char quote = t.data()[-1];
    std::string s;
    s.reserve(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) {
        s.push_back(t[k]);
        if (t[k] == quote) ++k;
    }
    v = fit(s, len);
    return value_status::ok;
}

}  // namespace rt
