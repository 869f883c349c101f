#pragma once
// The vocabulary of the units that their table and its parts share: the console units and
// the open disciplines.

namespace rt {

inline constexpr int unit_stdin = 5;
inline constexpr int unit_stdout = 6;
inline constexpr int unit_stderr = 0;

enum class open_mode {
    read_only,  // an existing file, for reading; a missing one is an error
    unknown,    // created empty when missing; written from its beginning and cut after
                // the last record written; untouched when no record is written
};

}  // namespace rt
