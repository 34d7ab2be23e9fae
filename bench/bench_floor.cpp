// Reference "floor": the formatting alone.  The rows of 4096 grid points spread
// over the whole grid are evaluated once; then as many rows as the grid has
// are formatted from them, each number after a blank, into a 1 MiB buffer
// written with fwrite: the same count of numbers, of the same kind, with no
// evaluation, on one thread.  Built twice: bench_floor formats with
// to_chars(general, 16), bench_floor_g16 (FLOOR_G16) with the table's own
// %.16g writer, which stores up to numfmt::kG16Room bytes from a number's start.
//   bench_floor SPLINE X1 X2 D OUT
//   bench_floor_g16 SPLINE X1 X2 D OUT
#include <charconv>
#include <vector>

#include "numfmt/numfmt.h"
#include "bench/reference.h"

namespace {

#ifdef FLOOR_G16
constexpr std::ptrdiff_t kPast = numfmt::kG16Room;  // stores past the last number's text
char* number(char* p, double v) { return numfmt::g16(p, v); }
#else
constexpr std::ptrdiff_t kPast = 0;
char* number(char* p, double v) { return std::to_chars(p, p + 24, v, std::chars_format::general, 16).ptr; }
#endif

}  // namespace

int main(int argc, char** argv) {
    reference::Run r = reference::setup(argc, argv);
    const int k = r.st.k;
    constexpr int kSamples = 4096;
    std::vector<double> rows(static_cast<std::size_t>(kSamples) * (k + 1));
    for (int s = 0; s < kSamples; ++s) {
        const long long m = 1 + static_cast<long long>(s) * r.len / kSamples;
        const double x = static_cast<double>(m - 1) * r.dx + r.xmin;
        double* row = &rows[static_cast<std::size_t>(s) * (k + 1)];
        row[0] = x;
        for (int j = 0; j < k; ++j) row[j + 1] = pp::ppvalu(r.st, r.br, x, j);
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    char* pos = buffer.data();
    char* const end = buffer.data() + buffer.size();
    const std::ptrdiff_t room = (k + 1) * 24 + 1 + kPast;
    for (long long m = 0; m < r.len; ++m) {
        if (end - pos < room) {
            std::fwrite(buffer.data(), 1, static_cast<std::size_t>(pos - buffer.data()), r.out);
            pos = buffer.data();
        }
        const double* row = &rows[static_cast<std::size_t>(m % kSamples) * (k + 1)];
        for (int j = 0; j <= k; ++j) {
            *pos++ = ' ';
            pos = number(pos, row[j]);
        }
        *pos++ = '\n';
    }
    std::fwrite(buffer.data(), 1, static_cast<std::size_t>(pos - buffer.data()), r.out);
    return std::fclose(r.out) == 0 ? 0 : 1;
}
