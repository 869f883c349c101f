// Free-format value lines: a plan of up to 16 items (integer, real or text of some length)
// read from the rest of the input. Once the line has ended every later item ends too, and
// a text item always has its length.
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "runtime/value_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    std::uint8_t plan[16];
    const std::size_t items = in.byte() % 17;
    for (std::size_t k = 0; k < items; ++k) plan[k] = in.byte();
    rt::value_reader reader(in.rest());

    bool ended = false;
    for (std::size_t k = 0; k < items; ++k) {
        rt::value_status status;
        switch (plan[k] % 3) {
            case 0: {
                std::int32_t v = 7;
                status = reader.read(v);
                break;
            }
            case 1: {
                double v = 7.0;
                status = reader.read(v);
                break;
            }
            default: {
                const std::size_t len = plan[k] / 3 % 48;
                std::string v(len, 'q');
                status = reader.read_text(v, len);
                FUZZ_CHECK(v.size() == len);
                break;
            }
        }
        if (ended) FUZZ_CHECK(status == rt::value_status::end);
        ended = status == rt::value_status::end;
    }
    return 0;
}
