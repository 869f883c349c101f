/*
 * Empty per-line capture hook: each line it is given goes unused.
 */
#include "lomant/io/out_io_line.hpp"

void out_io_line(std::string_view /*line*/) {}
