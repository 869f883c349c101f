// One data line of a crossing file. The fast reader must agree with the general reader on
// the status and on every value, and the choice of wanted fields must not change the status
// nor the wanted values.
#include "fuzz/fuzz_input.hpp"
#include "programs/tarvel/crossing_line.hpp"

namespace {

double field_value(const tarvel::crossing_struct& c, int field) {  // field 2..9
    if (field == 2) return c.t;
    if (field == 3) return c.s;
    return c.vec[static_cast<std::size_t>(field - 4)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input in(data, size);
    const unsigned wanted = in.value<std::uint16_t>() & tarvel::crossing_all;
    const std::string_view line = in.rest();

    tarvel::crossing_struct general, all, some;
    const int status = tarvel::read_crossing_line_general(line, general);
    FUZZ_CHECK(status >= 0 && status <= tarvel::crossing_fields);
    FUZZ_CHECK(tarvel::read_crossing_line(line, all) == status);
    FUZZ_CHECK(tarvel::read_crossing_line(line, some, wanted) == status);
    if (status != 0) return 0;
    FUZZ_CHECK(all.fibernum == general.fibernum);
    FUZZ_CHECK(some.fibernum == general.fibernum);
    for (int field = 2; field <= tarvel::crossing_fields; ++field) {
        FUZZ_CHECK(fuzz::same_bits(field_value(all, field), field_value(general, field)));
        if (wanted & (1u << (field - 1)))
            FUZZ_CHECK(fuzz::same_bits(field_value(some, field), field_value(general, field)));
    }
    return 0;
}
