#pragma once

// Capture hook: called once after the last line of a message while the capture is
// "UNBUFFERED". The library's version does nothing.
void out_io_end();
