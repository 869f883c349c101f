/*
 * Copies through the word member rather than through the logical's own assignment.
 */
#include "lomant/misc/transfer_logical.hpp"

void transfer_logical(rt::logical from_logic, rt::logical& to_logic) { to_logic.word = from_logic.word; }
