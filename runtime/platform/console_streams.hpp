#pragma once

namespace rt::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// run opens takes the place of a console stream. Called at start, before any file is opened.
void open_missing_console_streams();

}  // namespace rt::platform
