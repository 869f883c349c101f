// Reading and echoing a settings group.
//
// Reading: lines are skipped up to the one whose first non-blank character is "&" or "$"
// followed by the group name (any case) and a character that cannot continue a name. From
// there the text (comments from "!" to the end of a line removed, line ends counting as
// blanks) is gathered up to the first line holding "/", "&" or "$", then parsed as items
// `name [ "(" index ")" ] "=" values`. Statuses: 0 read to its end; -1 the file ends before
// the group or inside it, or the unit is not connected; 17 a malformed value or item; 18
// more values than the member holds (also an index outside the member or empty values
// past its end); 19 a name that is no member. Values are assigned as they are read, so
// members read before a failure keep their new values.
//
// Echo layout (each line begins with one blank):
//   " &<NAME>"
//   " <MEMBER><blanks>=<entry>,<entry>,...,"   one member per line, names upper case and
//                                              padded to the next multiple of 8 above
//                                              their length
//   " /"
// An entry is a value's free-format field (real 24, integer 12, logical 2 columns) or, for
// a run of k > 1 consecutive values with the same field, " k*" and the field. Each entry is
// followed by "," except the last entry of the last member. An entry whose text and comma
// would pass column 80 starts a continuation line, which begins with one blank.
#include "runtime/settings_group.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cctype>
#include <charconv>

#include "runtime/fatal.hpp"
#include "runtime/field_read.hpp"
#include "runtime/free_format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "runtime/value_line.hpp"

namespace rt {
namespace {

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_terminator(char c) { return c == '/' || c == '&' || c == '$'; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

std::string_view strip_comment(std::string_view line) {
    const std::size_t bang = line.find('!');
    return bang == std::string_view::npos ? line : line.substr(0, bang);
}

bool has_terminator(std::string_view s) { return s.find_first_of("/&$") != std::string_view::npos; }

// The rest of `line` after "&name" when the line opens the group.
bool opens_group(std::string_view line, std::string_view name, std::string_view& rest) {
    std::size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size() || (line[p] != '&' && line[p] != '$')) return false;
    ++p;
    if (line.size() - p < name.size() || !same_name(line.substr(p, name.size()), name)) return false;
    p += name.size();
    if (p < line.size() && is_name_char(line[p])) return false;
    rest = line.substr(p);
    return true;
}

bool parse_logical(std::string_view t, logical& v) {
    if (!t.empty() && t[0] == '.') t.remove_prefix(1);
    if (t.empty()) return false;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    if (c != 'T' && c != 'F') return false;
    v = logical(c == 'T');
    return true;
}

}  // namespace

void settings_group::add(std::string_view name, std::span<double> values, int lower) {
    members_.push_back(
        {std::string(name), kind::real, values.data(), static_cast<int>(values.size()), lower});
}

void settings_group::add(std::string_view name, std::span<std::int32_t> values, int lower) {
    members_.push_back(
        {std::string(name), kind::integer, values.data(), static_cast<int>(values.size()), lower});
}

void settings_group::add(std::string_view name, std::span<logical> values, int lower) {
    members_.push_back(
        {std::string(name), kind::logical, values.data(), static_cast<int>(values.size()), lower});
}

namespace {

// A name followed by "=" or "(" opens the next item.
bool opens_item(std::string_view text, std::size_t at) {
    if (!is_name_start(text[at])) return false;
    std::size_t q = at;
    while (q < text.size() && is_name_char(text[q])) ++q;
    while (q < text.size() && is_space(text[q])) ++q;
    return q < text.size() && (text[q] == '=' || text[q] == '(');
}

constexpr value_list_options group_values{
    .enders = "/&$", .enders_end_words = true, .max_repeat = INT32_MAX, .stop_before = &opens_item};

// The group's text from `unit`: from after "&name" up to the first line holding "/", "&" or
// "$" (or the end of the file), comments removed, lines joined by line feeds.
struct group_text {
    std::string text;
    std::int64_t first_line = 0;  // the line that opens the group
    std::int64_t last_line = 0;   // the last line read
};

bool find_group(int unit, std::string_view name, group_text& g) {
    std::string_view line;
    for (;;) {
        if (!read_record(unit, line)) return false;
        ++g.last_line;
        std::string_view rest;
        if (opens_group(strip_comment(line), name, rest)) {
            g.text.assign(rest);
            g.first_line = g.last_line;
            break;
        }
    }
    while (!has_terminator(g.text)) {
        if (!read_record(unit, line)) break;
        ++g.last_line;
        g.text.push_back('\n');
        g.text.append(strip_comment(line));
    }
    return true;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// "tarvel: <file> line <n>: <reason>" on standard error (without a line when `line` is 0).
void report(int unit, std::int64_t line, std::string_view reason) {
    std::string text = "tarvel: " + unit_file_name(unit);
    if (line > 0) text += " line " + std::to_string(line);
    text += ": ";
    text += reason;
    write_record(unit_stderr, text);
}

}  // namespace

settings_group::failure settings_group::read_member_reference(std::string_view text, std::size_t& p,
                                                              const member*& m, int& index) const {
    const std::size_t size = text.size();
    auto skip_spaces = [&] {
        while (p < size && is_space(text[p])) ++p;
    };
    const std::size_t start = p;
    if (!is_name_start(text[p])) return {err_syntax, p, "a member name expected"};
    std::size_t q = p;
    while (q < size && is_name_char(text[q])) ++q;
    const std::string_view name = text.substr(p, q - p);
    p = q;
    m = nullptr;
    for (const member& candidate : members_)
        if (same_name(candidate.name, name)) m = &candidate;
    if (m == nullptr)
        return {err_no_member, start, "no member " + upper(name) + " in the group &" + upper(name_)};

    index = 0;
    skip_spaces();
    if (p < size && text[p] == '(') {
        ++p;
        skip_spaces();
        q = p;
        if (q < size && (text[q] == '+' || text[q] == '-')) ++q;
        while (q < size && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
        std::int32_t sub = 0;
        if (!read_int_field(text.substr(p, q - p), sub) || q == p)
            return {err_syntax, start, "a bad index of " + upper(m->name)};
        p = q;
        skip_spaces();
        if (p >= size || text[p] != ')') return {err_syntax, start, "a bad index of " + upper(m->name)};
        ++p;
        const long offset = static_cast<long>(sub) - m->lower;
        if (offset < 0 || offset >= m->count)
            return {err_too_many, start,
                    "index " + std::to_string(sub) + " outside " + upper(m->name) + "(" +
                        std::to_string(m->lower) + ":" + std::to_string(m->lower + m->count - 1) + ")"};
        index = static_cast<int>(offset);
        skip_spaces();
    }
    if (p >= size || text[p] != '=') return {err_syntax, start, "\"=\" expected after " + upper(m->name)};
    ++p;
    return {};
}

settings_group::failure settings_group::read_values(std::string_view text, std::size_t& p, const member& m,
                                                    int index) const {
    value_list list(text, group_values, p);
    const failure too_many{err_too_many, 0, "more values than " + upper(m.name) + " holds"};
    for (;;) {
        std::string_view value;
        bool quoted = false;
        const value_list::token t = list.next(value, quoted);
        p = list.position();
        const std::size_t at = list.token_start();
        switch (t) {
            case value_list::token::end: return {err_end_of_file, at, {}};
            case value_list::token::ended:
            case value_list::token::stopped: return {};
            case value_list::token::bad: return {err_syntax, at, "a bad repeat count for " + upper(m.name)};
            case value_list::token::null:  // an empty value leaves its element unchanged
                if (index >= m.count) return {too_many.status, at, too_many.reason};
                ++index;
                continue;
            case value_list::token::value: break;
        }
        double real_value = 0.0;
        std::int32_t int_value = 0;
        logical logical_value;
        bool ok = !quoted;
        if (ok) {
            switch (m.type) {
                case kind::real: ok = read_real_field(value, 0, real_value); break;
                case kind::integer: ok = read_int_field(value, int_value); break;
                case kind::logical: ok = parse_logical(value, logical_value); break;
            }
        }
        if (!ok) return {err_syntax, at, "a bad value " + rt::quoted(value) + " for " + upper(m.name)};
        if (index >= m.count) return {too_many.status, at, too_many.reason};
        switch (m.type) {
            case kind::real: static_cast<double*>(m.values)[index] = real_value; break;
            case kind::integer: static_cast<std::int32_t*>(m.values)[index] = int_value; break;
            case kind::logical: static_cast<logical*>(m.values)[index] = logical_value; break;
        }
        ++index;
    }
}

int settings_group::read(int unit) {
    if (!is_connected(unit)) return err_end_of_file;
    group_text g;
    if (!find_group(unit, name_, g)) {
        report(unit, 0, "the file ends before the group &" + upper(name_));
        return err_end_of_file;
    }
    const std::string_view text = g.text;
    auto line_of = [&](std::size_t at) {
        return g.first_line + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    };
    std::size_t p = 0;
    for (;;) {
        while (p < text.size() && (is_space(text[p]) || text[p] == ',')) ++p;
        failure f;
        if (p >= text.size()) {
            f.status = err_end_of_file;
        } else if (is_terminator(text[p])) {
            return 0;
        } else {
            const member* m = nullptr;
            int index = 0;
            f = read_member_reference(text, p, m, index);
            if (f.status == 0) f = read_values(text, p, *m, index);
            if (f.status == 0) continue;
        }
        if (f.status == err_end_of_file) {
            report(unit, g.last_line, "the file ends inside the group &" + upper(name_));
        } else {
            report(unit, line_of(f.at), f.reason);
        }
        return f.status;
    }
}

void settings_group::echo(int unit) const {
    std::string head = " &";
    head.append(upper(name_));
    write_record(unit, head);

    for (std::size_t mi = 0; mi < members_.size(); ++mi) {
        const member& m = members_[mi];
        const bool last_member = mi + 1 == members_.size();
        std::string line = " ";
        line.append(upper(m.name));
        line.append((m.name.size() / 8 + 1) * 8 - m.name.size(), ' ');
        line.push_back('=');

        auto field = [&](int k) -> std::string {
            switch (m.type) {
                case kind::real: return free_real_field(static_cast<const double*>(m.values)[k]);
                case kind::integer: return free_int_field(static_cast<const std::int32_t*>(m.values)[k]);
                case kind::logical:
                    return std::string(free_logical_field(static_cast<const logical*>(m.values)[k]));
            }
            return {};
        };
        // A run is of equal values, bit for bit: two reals may print alike and still differ.
        auto same_value = [&](int a, int b) {
            switch (m.type) {
                case kind::real:
                    return std::bit_cast<std::uint64_t>(static_cast<const double*>(m.values)[a]) ==
                           std::bit_cast<std::uint64_t>(static_cast<const double*>(m.values)[b]);
                case kind::integer:
                    return static_cast<const std::int32_t*>(m.values)[a] ==
                           static_cast<const std::int32_t*>(m.values)[b];
                case kind::logical:
                    return static_cast<const logical*>(m.values)[a].word ==
                           static_cast<const logical*>(m.values)[b].word;
            }
            return false;
        };
        int k = 0;
        while (k < m.count) {
            const std::string f = field(k);
            int run = 1;
            while (k + run < m.count && same_value(k, k + run)) ++run;
            k += run;
            std::string entry;
            if (run > 1) {
                char count[16];
                auto r = std::to_chars(count, count + sizeof count, run);
                entry.push_back(' ');
                entry.append(count, r.ptr);
                entry.push_back('*');
            }
            entry.append(f);
            const bool comma = k < m.count || !last_member;
            if (line.size() > 1 && line.size() + entry.size() + (comma ? 1 : 0) > free_line_limit &&
                line.back() == ',') {
                write_record(unit, line);
                line.assign(1, ' ');
            }
            line.append(entry);
            if (comma) line.push_back(',');
        }
        if (m.count == 0 && !last_member) line.push_back(',');
        write_record(unit, line);
    }
    write_record(unit, " /");
}

}  // namespace rt
