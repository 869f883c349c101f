// err_exit: the fatal end of the support library with its optional message at level 9.
#include "lomant/misc/err_exit.hpp"

#include <string_view>

#include "lomant/io/output_mod.hpp"
#include "lomant/misc/err_exit_frame.hpp"

void err_exit(std::optional<std::string_view> err_str) {
    err_exit_begin();
    if (err_str) output_mod::out_io_line12(output_mod::msg_abort, "err_exit", *err_str);
    err_exit_finish();
}
