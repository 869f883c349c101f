#pragma once
// Free-format input of the values of one line: values separated by a comma or by blanks,
// and the value-list grammar beneath it.
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

enum class value_status {
    ok,   // the item was read
    end,  // the line ran out of values: the end-of-file condition
    bad,  // the value is no value of the item's type: the fatal conversion error
};

// The grammar of a value list, shared by value lines and settings groups: values separated
// by a comma (with any blanks around it) or by blanks, empty values, "r*v" and "r*", quoted
// texts, and the characters that end the list.
struct value_list_options {
    std::string_view enders = "/";  // at the start of a value they end the list
    bool enders_end_words = false;  // they also end a word: "1.0/" is "1.0" and "/"
    std::int64_t max_repeat = 1000000000;
    // Asked at the start of each value; true stops the list there (before a next name).
    bool (*stop_before)(std::string_view text, std::size_t at) = nullptr;
};

class value_list {
public:
    enum class token {
        value,    // `v` holds it (`quoted` tells whether it stood in quotes)
        null,     // an empty value
        end,      // the text ran out
        ended,    // an ender closed the list; it and every later token give `ended`
        stopped,  // stop_before stopped the list; position() stands on the stopping text
        bad,      // a malformed repeat count
    };
    explicit value_list(std::string_view text, value_list_options options = {}, std::size_t pos = 0)
        : text_(text), options_(options), pos_(pos) {}
    token next(std::string_view& v, bool& quoted);
    std::size_t position() const { return pos_; }
    // Where the value last returned (or its repeat count) begins.
    std::size_t token_start() const { return token_start_; }

private:
    bool ends_word(char c) const;
    std::string_view text_;
    value_list_options options_;
    std::size_t pos_ = 0;
    std::size_t token_start_ = 0;
    bool after_value_ = false;
    bool ended_ = false;
    std::int64_t repeat_left_ = 0;  // further copies of a value with a repeat count "r*"
    std::string_view repeat_value_;
    bool repeat_quoted_ = false;
    bool repeat_null_ = false;
};

class value_reader {
public:
    explicit value_reader(std::string_view line) : list_(line) {}
    value_status read(std::int32_t& v);
    value_status read(double& v);
    // A bare word or a quoted string, cut or blank-padded to `len` characters.
    value_status read_text(std::string& v, std::size_t len);
    // After a read that gave `bad`: which value failed and why, for the report
    // (`value 3, "90.0", is no integer`; `value 2 has a bad repeat count`).
    std::string failure() const;

private:
    // The next value into `v`; false, with `status` set, when there is none to convert.
    bool take(std::string_view& v, bool& quoted, value_status& status);
    value_list list_;
    std::size_t taken_ = 0;    // the values of the line taken so far, empty ones included
    std::string_view last_;    // the text of the last one
    const char* wanted_ = "";  // what it had to be: "integer", "number", or "" (a bad repeat count)
};

}  // namespace rt
