// The evlres, evlfour and evlpeaks tables, and the rows kept as doubles.
#include "output/tables.h"

#include <charconv>
#include <cstring>

#include "pp/pp.h"

namespace output {

// The text of the slots is taken when the rows begin: a run that makes no
// row allocates none.
void Table::begin(const analysis::RowShape& shape) {
    // prepare and reformat take k from here and not from the block, so the values of each block
    // must lie k to a point, as the shape says.
    k_ = shape.k;
    slots_.assign(static_cast<std::size_t>(shape.slots), Slot());
    for (Slot& s : slots_) {
        // prepare does not check the space, so a block may hold at most shape.capacity points. The
        // rows lie back to back, and the share of the last one still leaves room for the stores
        // its last number makes past its text.
        s.text.resize(static_cast<std::size_t>(shape.capacity * row_room(shape.k)));
        s.ends.resize(static_cast<std::size_t>(shape.capacity));
    }
}

// Formats the rows of the block one after another into its slot and notes in ends[n] the offset
// just past row n, by which reformat and commit later find single rows. Rows of 50 and 48
// characters give ends 50 and 98.
void Table::prepare(const analysis::RowBlock& b) const {
    Slot& s = slots_[static_cast<std::size_t>(b.slot)];
    const int k = k_;
    char* const text = s.text.data();
    char* p = text;
    for (int n = 0; n < b.count; ++n) {
        // What a row's last number stores past its end falls where the next row is then written,
        // so the rows must be made in increasing order.
        p = format_row(p, b.x[static_cast<std::size_t>(n)], &b.vals[static_cast<std::size_t>(n) * k], k);
        s.ends[static_cast<std::size_t>(n)] = static_cast<std::size_t>(p - text);
    }
    s.size = static_cast<std::size_t>(p - text);
}

// Row n of the slot formatted again from the block's values; the rows after
// it move.
void Table::reformat(const analysis::RowBlock& b, Slot& s, int n) const {
    const int k = k_;
    // The row is made here and not in place, because the number writer may store past the end of
    // the text and would spoil the row that follows in the slot.
    char row[row_room(pp::kMaxOrder)];
    const std::size_t len = static_cast<std::size_t>(
        format_row(row, b.x[static_cast<std::size_t>(n)], &b.vals[static_cast<std::size_t>(n) * k], k) - row);
    const std::size_t start = n > 0 ? s.ends[static_cast<std::size_t>(n) - 1] : 0, end = s.ends[static_cast<std::size_t>(n)];
    char* const text = s.text.data();
    // The rows behind must move before the new row is copied in, or a longer row would overwrite
    // the start of the next. With start 40, end 90 and a new length of 52, the tail goes from 90
    // to 92.
    std::memmove(text + start + len, text + end, s.size - end);
    std::memcpy(text + start, row, len);
    // Row n and all counted rows after it shift by the change in length, so a later call for
    // another row of the block still finds its place. In the example above an end of 140 becomes
    // 142, and that of row n itself 92.
    for (std::size_t i = static_cast<std::size_t>(n); i < static_cast<std::size_t>(b.count); ++i) s.ends[i] = s.ends[i] - end + start + len;
    s.size = s.size - end + start + len;
}

void Table::commit(const analysis::RowBlock& b) {
    Slot& s = slots_[static_cast<std::size_t>(b.slot)];
    for (const int n : b.again) reformat(b, s, n);
    // The length comes from the last counted row and not from s.size: if b.count is lower now than
    // when the block was prepared, the rows past it stay in the slot unwritten.
    const std::size_t size = b.count > 0 ? s.ends[static_cast<std::size_t>(b.count) - 1] : 0;  // the rows walked
    evlres_.write(s.text.data(), size);
}

void FourierTable::begin(int slots, NumberFormat number) {
    slots_.assign(static_cast<std::size_t>(slots), Slot());
    number_ = number;
}

int FourierTable::format_row(char* row, NumberFormat number, double f, double re, double im) {
    static_assert(kRowText >= 3 * kNumberText + 1);
    char* p = number(row, f);
    *p++ = ' ';
    p = number(p, re);
    *p++ = ' ';
    p = number(p, im);
    *p++ = '\n';
    return static_cast<int>(p - row);
}

void FourierTable::prepare(const analysis::FourierBlock& b) const {
    Slot& s = slots_[static_cast<std::size_t>(b.slot)];
    // The size is set to 0 so that commit, which looks only at the slot, does not write what an
    // earlier block left there.
    if (!evlfour_.is_open()) {  // not created: nothing to write
        s.size = 0;
        return;
    }
    const std::size_t room = static_cast<std::size_t>(b.count) * kRowText;
    // The text grows to the largest block the slot has met and does not shrink, so only s.size
    // tells how much of it belongs to the present block.
    if (s.text.size() < room) s.text.resize(room);
    char* p = s.text.data();
    const NumberFormat number = number_;
    for (int n = 0; n < b.count; ++n) p += format_row(p, number, b.f[n], b.re[n], b.im[n]);
    s.size = static_cast<std::size_t>(p - s.text.data());
}

void FourierTable::commit(const analysis::FourierBlock& b) {
    const Slot& s = slots_[static_cast<std::size_t>(b.slot)];
    evlfour_.write(s.text.data(), s.size);
}

// The names stand in the order in which format_row writes the fields; a column added or moved here
// must be added or moved there too.
const char PeakTable::kHeader[] =
    "x\tS\tprominence\tleft_base\tright_base\twidth_prominence_left\twidth_prominence_right\twidth_prominence\t"
    "baseline_x0\tbaseline_S0\tbaseline_x1\tbaseline_S1\tbaseline_constant\theight\t"
    "fwhm_left\tfwhm_right\tfwhm\tw10_left\tw10_right\tw10\tw5_left\tw5_right\tw5\tasymmetry\ttailing\tarea\t"
    "below_baseline\tintegration_mode\tintegration_start\tintegration_end\tintegration_S0\tintegration_S1\t"
    "cluster\tarea_percent\tvalley_ratio\n";

std::string PeakTable::header(analysis::Table table, const TableFields& fields) {
    // The 2 stands for the newline and the terminating null, which sizeof counts as well.
    std::string h(kHeader, sizeof kHeader - 2);  // without the newline
    if (table == analysis::Table::dips) {
        // The tabs on both sides keep the search off the width_prominence columns; they are part
        // of the 12 characters replaced.
        h.replace(h.find("\tprominence\t"), 12, "\tdepth\t");
        h.replace(h.find("\theight\t"), 8, "\tcontinuum_depth\t");
        h += "\tequivalent_width";
    }
    if (fields.shoulders) h += "\tkind\tshoulders";
    if (fields.moments) h += "\tm0\tcentroid\tvariance\tskewness\texcess";
    if (fields.merit)
        h += "\tresolution\tplates\tretention_factor\tselectivity\ttangent_left\ttangent_right\ttangent_width\t"
             "w4_4_left\tw4_4_right\tw4_4";
    return h + "\n";
}

void PeakTable::format_row(std::string& row, const analysis::Peak& p, analysis::Table table, const TableFields& fields) {
    char text[kRowText];
    char* q = text;
    // Every field ends in a tab; the last one's becomes the newline.
    auto field = [&q](bool found, double v) {
        // A value not found still gets its tab, so the columns after it stay under their names.
        if (found) q = numfmt::shortest(q, v);
        *q++ = '\t';
    };
    auto width = [&field](const analysis::Width& w) {
        field(w.left_found, w.left);
        field(w.right_found, w.right);
        field(w.found(), w.width());
    };
    auto word = [&q](const char* w) {
        const std::size_t n = std::strlen(w);
        std::memcpy(q, w, n);
        q += n;
        *q++ = '\t';
    };
    auto count = [&q](std::size_t n) {
        q = std::to_chars(q, q + 24, static_cast<unsigned long long>(n)).ptr;
        *q++ = '\t';
    };
    field(true, p.x);
    field(true, p.S);
    field(true, p.prominence);
    field(true, p.left_base);
    field(true, p.right_base);
    width(p.width_prominence);
    // S0 serves both forms of baseline. A constant one at 0.5 gives four empty fields and then 0.5
    // under baseline_constant; a line fills the four and leaves baseline_constant empty.
    const bool line = !p.constant_baseline;
    field(line, p.x0);
    field(line, p.S0);
    field(line, p.x1);
    field(line, p.S1);
    field(!line, p.S0);
    field(true, p.height);
    width(p.fwhm);
    width(p.w10);
    width(p.w5);
    field(p.asymmetry_found, p.asymmetry);
    field(p.tailing_found, p.tailing);
    field(true, p.area);
    const analysis::Integration& in = p.integration;
    word(p.below_baseline ? "1" : "0");
    word(analysis::split_name(in.mode));
    field(true, in.start);
    field(true, in.end);
    field(true, in.S0);
    field(true, in.S1);
    count(in.cluster);
    field(in.area_percent_found, in.area_percent);
    field(in.valley_ratio_found, in.valley_ratio);
    const analysis::PeakExtras& e = p.extras.get();
    // From here on the optional fields follow the order and the conditions of header.
    if (table == analysis::Table::dips) field(e.equivalent_width_found, e.equivalent_width);
    if (fields.shoulders) {
        word(e.rider ? "rider" : "peak");
        count(e.shoulders.size());
    }
    if (fields.moments) {
        const analysis::Moments& m = e.moments;
        field(true, m.m0);
        field(m.found, m.centroid);
        field(m.found, m.variance);
        field(m.shape_found, m.skewness);
        field(m.shape_found, m.excess);
    }
    if (fields.merit) {
        const analysis::Merit& m = e.merit;
        field(m.resolution_found, m.resolution);
        field(m.plates_found, m.plates);
        field(m.retention_factor_found, m.retention_factor);
        field(m.selectivity_found, m.selectivity);
        width(m.tangent);
        width(m.w4_4);
    }
    // This holds for an empty last field too: without a valley_ratio, a plain row ends in a tab
    // and the newline.
    q[-1] = '\n';
    row.append(text, static_cast<std::size_t>(q - text));
}

void PeakTable::prepare(const std::vector<analysis::Peak>& peaks, std::size_t part, std::size_t from, std::size_t to) const {
    if (!file_.is_open()) return;
    std::string& row = rows_[part];
    // About 512 bytes a row of --peaks' columns, and 24 for each number the extras add.
    const std::size_t extra = (table_ == analysis::Table::dips ? 1 : 0) + (fields_.shoulders ? 2 : 0) +
                              (fields_.moments ? 5 : 0) + (fields_.merit ? 10 : 0);
    // An estimate only, since append grows the string when needed. With the moments alone, extra
    // is 5 and a row counts 632 bytes.
    row.reserve(row.size() + (to - from) * (512 + 24 * extra));
    for (std::size_t m = from; m < to; ++m) format_row(row, peaks[m], table_, fields_);
}

// May be called several times between begin and commit, with the parts filled again in between.
// The header goes out at the first call even when there are no rows, so a table without peaks is
// still a header line.
void PeakTable::write(std::size_t parts) {
    if (!file_.is_open()) return;
    if (!header_) file_.write(header(table_, fields_));
    header_ = true;
    for (std::size_t part = 0; part < parts; ++part) {
        file_.write(rows_[part]);
        rows_[part].clear();
    }
}

void PeakTable::commit(std::size_t parts) {
    write(parts);
    // The parts are gone after this, so begin must come before the next prepare.
    rows_.clear();
    header_ = false;
}

// Each point takes k + 1 doubles, x and its k values: 1000 points with k = 4 add room for 5000 to
// what values already holds.
void reserve_rows(std::vector<double>& values, const analysis::RowShape& shape) {
    values.reserve(values.size() + static_cast<std::size_t>(shape.points) * static_cast<std::size_t>(shape.k + 1));
}

// Element by element: a call to copy four numbers would cost more than the copy.
void keep_rows(std::vector<double>& values, const analysis::RowBlock& b) {
    const int k = b.k;
    for (int n = 0; n < b.count; ++n) {
        values.push_back(b.x[static_cast<std::size_t>(n)]);
        const double* val = &b.vals[static_cast<std::size_t>(n) * k];
        for (int j = 0; j < k; ++j) values.push_back(val[j]);
    }
}

void keep_fourier_rows(std::vector<double>& values, const analysis::FourierBlock& b) {
    for (int n = 0; n < b.count; ++n) values.insert(values.end(), {b.f[n], b.re[n], b.im[n]});
}

}  // namespace output
