// output/tables.h -- the tables of a run: evlres (the values and
// derivatives at every grid point), evlfour (the Fourier table), evlpeaks
// (the peak table), and the same rows kept as doubles for a run inside
// another program.
//
// Each is prepared by blocks or parts on whatever thread the analysis gives
// it (prepare is const and touches only the slot or part it is given) and
// committed in order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/records.h"
#include "numfmt/numfmt.h"
#include "output/report.h"
#include "output/stream.h"

namespace output {

// The evlres table: each row " x S S' ... S^(k-1)\n", every number as
// " %.16g" writes it.
class Table {
public:
    explicit Table(Stream& evlres) : evlres_(evlres) {}

    void begin(const analysis::RowShape& shape);
    void prepare(const analysis::RowBlock& b) const;
    // Writes the rows of the block walked, those of its points evaluated
    // again made anew.
    void commit(const analysis::RowBlock& b);
    void end() { evlres_.flush(); }  // the table is on disk before the steps after the pass, which may take long

    // Writes v as printf("%.16g") would, without the blank; returns the end.
    // The writer (numfmt/numfmt.h) stores whole words and may write up to
    // numfmt::kG16Room bytes from first, past `last` and past the text; the
    // rows leave that room.  Inline: it runs for every number of every row.
    static char* format_g16(char* first, char* /*last*/, double v) { return numfmt::g16(first, v); }

    // The room one row of k derivatives needs: its most characters, and the
    // stores of its last number past them.
    static constexpr std::ptrdiff_t row_room(int k) { return (k + 1) * kNumberText + 1 + kStorePast; }
    // Writes one row into first[0 .. row_room(k)); returns its end.
    static char* format_row(char* first, double x, const double* val, int k) {
        char* p = first;
        *p++ = ' ';
        p = format_g16(p, p + kNumberText, x);
        for (int j = 0; j < k; ++j) {
            *p++ = ' ';
            p = format_g16(p, p + kNumberText, val[j]);
        }
        *p++ = '\n';
        return p;
    }

private:
    // "%.16g" needs at most 23: a sign, 16 digits, the point and "e-308".
    static constexpr std::ptrdiff_t kNumberText = 24;
    // Bytes past a row's most characters that its last number's stores may
    // reach: that number starts at most k * kNumberText + 1 into the row.
    static constexpr std::ptrdiff_t kStorePast = numfmt::kG16Room - kNumberText;

    // The text of one block's rows, and where each row ends in it.
    struct Slot {
        std::vector<char> text;
        std::vector<std::size_t> ends;
        std::size_t size = 0;
    };
    void reformat(const analysis::RowBlock& b, Slot& s, int n) const;

    Stream& evlres_;
    int k_ = 0;
    mutable std::vector<Slot> slots_;
};

// The evlfour table: rows "f Re Im\n", the numbers in the run's form (with
// "%g" this is printf("%g %g %g\n")).
class FourierTable {
public:
    explicit FourierTable(Stream& evlfour) : evlfour_(evlfour) {}

    // The rows of `slots` blocks at once, their numbers written by `number`.
    void begin(int slots, NumberFormat number);
    void prepare(const analysis::FourierBlock& b) const;
    void commit(const analysis::FourierBlock& b);

    static constexpr int kRowText = 128;  // characters a row may take: three numbers, two blanks and the newline
    // One row into row[0 .. kRowText); returns its length.
    static int format_row(char* row, NumberFormat number, double f, double re, double im);

private:
    struct Slot {
        std::vector<char> text;
        std::size_t size = 0;
    };
    Stream& evlfour_;
    NumberFormat number_ = format_g;
    mutable std::vector<Slot> slots_;
};

// The evlpeaks table (and evldips, the dips with the signs of S: depth for
// prominence, continuum_depth for height, equivalent_width after
// valley_ratio): a header line, then a row a peak, tab-separated, numbers
// in the shortest form that reads back to the same double, an empty field
// for a censored value.
class PeakTable {
public:
    PeakTable(Stream& file, analysis::Table table) : file_(file), table_(table) {}

    void set_fields(const TableFields& fields) { fields_ = fields; }
    void begin(std::size_t parts) {
        rows_.assign(parts, std::string());
        header_ = false;
    }
    void prepare(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from, std::size_t to) const;
    // The header (the first time), then the rows of parts 0..parts-1, each
    // part emptied.
    void write(std::size_t parts);
    void commit(std::size_t parts);

    static const char kHeader[];  // of evlpeaks without the extras
    // The header line of the table with these fields.
    static std::string header(analysis::Table table, const TableFields& fields);
    // The row of a peak, appended to row.
    static void format_row(std::string& row, const analysis::Peak& p, analysis::Table table = analysis::Table::peaks,
                           const TableFields& fields = TableFields());
    static constexpr std::size_t kRowText = 64 * 26;  // a row: its 52 numbers of at most 24 characters, 3 words, separators

private:
    Stream& file_;
    analysis::Table table_;
    TableFields fields_;
    mutable std::vector<std::string> rows_;  // a part each
    bool header_ = false;                    // the header written
};

// The rows kept as doubles, for a run inside another program: evlres rows
// as x, S, ..., S^(k-1), Fourier rows as f, Re, Im, appended to values.
void reserve_rows(std::vector<double>& values, const analysis::RowShape& shape);
void keep_rows(std::vector<double>& values, const analysis::RowBlock& b);
void keep_fourier_rows(std::vector<double>& values, const analysis::FourierBlock& b);

}  // namespace output
