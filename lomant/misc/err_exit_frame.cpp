// The fatal exit of the support library. The process ends with exit status 1 (never by a
// signal, so that everything written before is flushed), after a "tarvel:" line and the
// stack trace on standard error.
#include "lomant/misc/err_exit_frame.hpp"

#include "runtime/exit_status.hpp"
#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/units.hpp"

namespace {

constexpr int first_closed_unit = 30;
constexpr int last_closed_unit = 60;

}  // namespace

void err_exit_begin() {
    rt::begin_fatal_end(rt::err_exit_status);  // a write failure from here on keeps this end's status
    for (int unit = first_closed_unit; unit <= last_closed_unit; ++unit)
        if (rt::is_connected(unit)) rt::close_unit(unit);
}

void err_exit_finish() {
    rt::free_writer().write(rt::unit_stdout);  // a writer without items: an empty line
    rt::print("!-------------------------------------------------");
    rt::print("ERR_EXIT: WILL BOMB PROGRAM TO GIVE TRACEBACK...");
    // Standard output first, so that the console shows the lines before the report.
    rt::flush_all();
    rt::report_line({"tarvel: fatal error, run ended by err_exit"});
    rt::print_stack_trace();
    rt::end_process(rt::err_exit_status);
}
