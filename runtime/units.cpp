// The table of units: the connections by unit number, their open, close and lookup, the
// record operations of units.hpp on the connection found, and the end-time flushing and
// closing that runtime/fatal calls. A connection is its file part (unit_file.hpp) and its
// buffers (unit_buffer.hpp).
#include "runtime/units.hpp"

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "runtime/fatal.hpp"
#include "runtime/unit_buffer.hpp"

namespace rt {
namespace {

using unit_parts::connection;

void flush_every_unit();
void close_every_unit();

struct unit_table {
    std::map<int, std::unique_ptr<connection>> units;
    int cached_unit = -1000000;
    connection* cached = nullptr;

    unit_table() {
        add_console(unit_stdin, 0, "stdin");
        add_console(unit_stdout, 1, "stdout");
        add_console(unit_stderr, 2, "stderr");
        install_unit_closer({close_every_unit});
    }
    void add_console(int unit, int fd, const char* name) {
        auto c = std::make_unique<connection>();
        c->file.unit = unit;
        c->file.fd = fd;
        c->file.path = name;
        c->file.console = true;
        units[unit] = std::move(c);
    }
    connection* find(int unit) {
        if (unit == cached_unit) return cached;
        auto it = units.find(unit);
        if (it == units.end()) return nullptr;
        cached_unit = unit;
        cached = it->second.get();
        return cached;
    }
    void forget_cache() {
        cached_unit = -1000000;
        cached = nullptr;
    }
};

unit_table& table() {
    static unit_table* t = new unit_table();  // never destroyed: used at exit
    return *t;
}

connection& require(int unit) {
    connection* c = table().find(unit);
    if (c == nullptr) fatal_io_error(err_read, unit, "(not connected)", "unit is not connected");
    return *c;
}

void flush_every_unit() {
    // The files first, the console streams last: a console that nobody reads cannot hold
    // back what the files are waiting for.
    for (const bool console : {false, true})
        for (auto& [unit, c] : table().units)
            if (c->file.console == console) unit_parts::flush(*c);
}

void close_every_unit() {
    auto& t = table();
    // Standard output last, so that what files hold is on disk before the console ends. A
    // unit leaves the table before it is finished, so that a failure ending the run there
    // closes the others without meeting it again.
    for (auto it = t.units.begin(); it != t.units.end();) {
        if (it->second->file.console) {
            ++it;
            continue;
        }
        std::unique_ptr<connection> c = std::move(it->second);
        it = t.units.erase(it);
        t.forget_cache();
        unit_parts::finish(*c);
    }
    t.forget_cache();
    for (auto& [unit, c] : t.units) unit_parts::flush(*c);
}

// A file opened for writing that another unit is still writing (two tables of one name) is
// first written out and closed there, so that the new unit writes it whole from its start
// and the earlier unit's last records cannot land inside the new content.
void close_other_writer(int unit, dev_t dev, ino_t ino) {
    for (auto& [other, c] : table().units)
        if (other != unit && !c->file.console && c->file.fd >= 0 && c->file.ino == ino &&
            c->file.dev == dev && c->file.truncate_at_close) {
            close_unit(other);
            return;
        }
}

}  // namespace

void open_unit(int unit, std::string_view path, open_mode mode, int* iostat) {
    unit_parts::opened r = unit_parts::open_file(std::string(path), mode);
    if (!r.ok) {
        if (iostat != nullptr) {
            *iostat = err_open;
            return;
        }
        fatal_io_error(err_open, unit, path, r.reason);
    }
    if (is_connected(unit)) close_unit(unit);
    if (unit_parts::rewritten(r.file)) close_other_writer(unit, r.file.dev, r.file.ino);
    auto c = std::make_unique<connection>();
    c->file = std::move(r.file);
    c->file.unit = unit;
    c->in.hint = r.read_hint;
    table().forget_cache();
    table().units[unit] = std::move(c);
    if (iostat != nullptr) *iostat = 0;
}

bool is_connected(int unit) { return table().find(unit) != nullptr; }

std::string unit_file_name(int unit) {
    connection* c = table().find(unit);
    return c == nullptr ? std::string() : c->file.path;
}

void close_unit(int unit) {
    auto& t = table();
    auto it = t.units.find(unit);
    if (it == t.units.end()) return;
    std::unique_ptr<connection> c = std::move(it->second);
    t.units.erase(it);
    t.forget_cache();
    unit_parts::finish(*c);
}

bool read_record(int unit, std::string_view& line, std::size_t keep) {
    check_stop_request();
    unit_parts::connection& c = require(unit);
    if (unit_parts::next_record(c, line, keep)) return true;
    if (c.in.cut_line_met) [[unlikely]] {
        c.in.cut_line_met = false;
        write_record(
            unit_stdout,
            " " + c.file.path + ": its last line has no line feed (the file was cut); that line is not read");
    }
    return false;
}

void require_line_feed(int unit, std::size_t whole_width) {
    require(unit).in.whole_without_line_feed = whole_width;
}

bool read_text(int unit, std::size_t len, std::string& text) {
    std::string_view line;
    if (!read_record(unit, line, len)) return false;
    text.assign(line);
    text.resize(len, ' ');
    return true;
}

void write_record(int unit, std::string_view record) {
    check_stop_request();
    unit_parts::put_record(require(unit), record);
}

void flush_all() { flush_every_unit(); }

void close_all() { close_every_unit(); }

void make_unit_table() { table(); }

void close_all_at_trap() {
    // As close_every_unit, but the table keeps its entries and buffers; the files first,
    // the console streams last.
    for (const bool console : {false, true})
        for (auto& [unit, c] : table().units)
            if (c->file.console == console && c->file.fd >= 0) unit_parts::finish(*c);
}

void reserve_write_buffer(int unit) { unit_parts::reserve_write_room(require(unit)); }

void rewind_unit(int unit) {
    connection* c = table().find(unit);
    if (c == nullptr || c->file.console) return;
    unit_parts::rewind(*c);
}

void write_records(int unit, std::string_view records) {
    check_stop_request();
    unit_parts::put_records(require(unit), records);
}

}  // namespace rt
