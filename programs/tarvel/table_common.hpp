#pragma once
// Values that the spectra and the result tables share: the hit-weighted mean fibre position
// of a harp and the conversions of bin indices and peak positions to MHz.
#include <cstddef>
#include <cstdint>

#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/format.hpp"

namespace tarvel {

// The closed orbit of harp h (1..4): the fibre centres weighted by the hit totals of
// tot_hits, summed from fibre -3 to 3 in double precision, divided by the total count.
// A harp without any hit gives 0.
double mean_fiber_position(const tarvel_state& s, int h);

// A peak-list entry (bin units) as MHz: ((e / m) / width) / 1e6, divided in this order.
inline double peak_mhz(double e, std::int32_t m, double width) { return ((e / m) / width) / 1.0e6; }

// The frequency of bin `tbin` in MHz: ((tbin / width) / m) / 1e6, divided in this order.
inline double bin_mhz(std::int32_t tbin, double width, std::int32_t m) {
    return ((static_cast<double>(tbin) / width) / m) / 1.0e6;
}

// The rows of a table: put(ctx, w, i) puts the fields of row i (0-based) into w, or returns
// false, putting nothing, for a row without a record. It may only read (it runs on several
// threads at once).
struct table_rows {
    const void* ctx;
    bool (*put)(const void* ctx, rt::record_writer& w, std::size_t i);
};

// Writes the records of rows 0..n-1 to `lun` in row order, formatted by `f`. Large tables
// are formatted in chunks on worker threads, one for each CPU the process may run on; the
// calling thread alone writes, chunk after chunk in order, and formats itself whatever a
// worker could not (a chunk in which a trapped floating-point exception was raised, a record
// longer than the chunk's room), so the bytes and the ends of the run are those of one record
// at a time. The workers allocate nothing and take no asynchronous signals.
void write_table_rows(int lun, const rt::format& f, std::size_t n, table_rows rows);

template <class Row>
void write_table_rows(int lun, const rt::format& f, std::size_t n, const Row& row) {
    write_table_rows(lun, f, n, table_rows{&row, [](const void* ctx, rt::record_writer& w, std::size_t i) {
                                               return (*static_cast<const Row*>(ctx))(w, i);
                                           }});
}

// The CPUs the process may run on (at least 1): the formatting threads of a large table
// (at most 32 of them).
int table_threads();

// Chunks of table rows that worker threads have formatted in this process.
std::size_t parallel_table_chunks();

}  // namespace tarvel
