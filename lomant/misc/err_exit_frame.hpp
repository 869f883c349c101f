#pragma once

// The two halves of err_exit around its optional message, below the message output so that
// output_mod can end a run the same way without a message.

// Starts the fatal end (a write failure from here on keeps its status 1) and closes units
// 30..60.
void err_exit_begin();

// Writes an empty line and the two fixed lines, then the report and the stack trace on
// standard error, and ends the process with status 1.
[[noreturn]] void err_exit_finish();
