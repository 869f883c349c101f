#include "code/unwrap_tgz.hpp"

#include <string>
#include <string_view>

#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/shell.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace {

constexpr std::size_t command_len = 200;
constexpr std::size_t name_len = 50;

// An archive name as one shell word. Names of the usual characters pass unchanged; any
// other name is quoted, so that a file name can never change what the command does.
std::string shell_word(std::string_view name) {
    bool plain = !name.empty();
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-' || c == '+' || c == '/';
        if (!ok) plain = false;
    }
    if (plain) return std::string(name);
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

void unwrap_tgz() {
    // The archive name read last; before the first read, 50 characters of code 0.
    static std::string tgz_file(name_len, '\0');
    std::string string = rt::fit("ls output*.tgz > unwrap.dat", command_len);
    rt::print(string);
    rt::platform::run_shell(string);

    int ios = 0;
    rt::open_unit(rt::unit_stdin, "unwrap.dat", rt::open_mode::unknown);
    while (ios == 0) {
        if (!rt::read_text(rt::unit_stdin, name_len, tgz_file)) ios = rt::err_end_of_file;
        rt::print(tgz_file);
        if (ios != 0) break;
        const std::string_view name = rt::trim(tgz_file);
        string = rt::fit("tar -xzf " + std::string(name), command_len);
        rt::print(rt::trim(string));
        // The quoted form is never cut, so its quoting stays whole.
        std::string command = "tar -xzf " + shell_word(name);
        if (command.size() < command_len) command.resize(command_len, ' ');
        rt::platform::run_shell(command);
    }
    rt::close_unit(rt::unit_stdin);
}
