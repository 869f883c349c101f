/*
 * Empty end-of-message capture hook, taking no arguments and returning nothing.
 */
#include "lomant/io/out_io_end.hpp"

void out_io_end() {}
