/*
 * Tests lunget, which hands out the lowest unit number from 30 up that has no file connected,
 * opened through rt::open_unit and freed through rt::close_unit. The first test opens and closes
 * units around it. The death test connects every unit from 30 to 70 and expects the process to end
 * with a non-zero status and a dated fatal report on standard output.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "code/lunget.hpp"
#include "runtime/fatal.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

using test_support::read_file;
using test_support::temp_dir;

TEST(Lunget, HandsOutTheLowestFreeUnitFrom30) {
    temp_dir d;
    EXPECT_EQ(lunget(), 30);
    rt::open_unit(30, d.file("a"), rt::open_mode::unknown);
    rt::open_unit(31, d.file("b"), rt::open_mode::unknown);
    rt::open_unit(33, d.file("c"), rt::open_mode::unknown);
    EXPECT_EQ(lunget(), 32);
    rt::close_unit(30);
    EXPECT_EQ(lunget(), 30);  // a unit returns to the pool when its file is closed
    rt::close_unit(31);
    rt::close_unit(33);

    // 70 is the last unit handed out.
    for (int unit = 30; unit <= 69; ++unit) {
        std::string name = d.file("u");
        name += std::to_string(unit);
        rt::open_unit(unit, name, rt::open_mode::unknown);
    }
    // With 30 to 69 connected, 70 is the only free unit left.
    EXPECT_EQ(lunget(), 70);
    for (int unit = 30; unit <= 69; ++unit) rt::close_unit(unit);
}

// EXPECT_EXIT runs the block in a child process. Its standard output is redirected to a file that
// the parent reads afterwards.
TEST(LungetDeathTest, AllUnitsConnectedEndsTheRunThroughErrExit) {
    temp_dir d;
    const std::string out = d.file("stdout");
    EXPECT_EXIT(
        {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            for (int unit = 30; unit <= 70; ++unit) {
                std::string name = d.file("u");
                name += std::to_string(unit);
                rt::open_unit(unit, name, rt::open_mode::unknown);
            }
            lunget();
            rt::end_process(0);  // not reached
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
    // Read once the child has exited, so the whole report is in the file.
    const std::string text = read_file(out);
    // The dated header, with '9' standing for any digit and 'M' for an upper-case letter.
    const std::string expected =
        "[FATAL | 9999-MMM-99 99:99:99] lunget:\n"
        "    NO LOGICAL UNIT OPENABLE BETWEEN 30 AND 70!\n"
        "\n !-------------------------------------------------\n"
        " ERR_EXIT: WILL BOMB PROGRAM TO GIVE TRACEBACK...\n";
    // The lengths must match first. In the first 31 characters, the bracketed header and the blank
    // after it, '9' accepts any digit and 'M' any upper-case letter. Every other character must
    // match exactly.
    bool matches = text.size() == expected.size();
    for (std::size_t k = 0; matches && k < text.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (k < 31 && expected[k] == '9')
            matches = std::isdigit(c) != 0;
        else if (k < 31 && expected[k] == 'M')
            matches = std::isupper(c) != 0;
        else
            matches = text[k] == expected[k];
    }
    EXPECT_TRUE(matches) << text;
}
