// python/engine.cpp -- splinescan._engine, the compiled engine of the Python
// package: the run sequence of the executable in-process, and a converted
// spline that evaluates, integrates and transforms without a run.
//
// A run reads its spline (and abscissa table) from memory and writes its
// report, diagnostics and JSON summary to memory streams; the table and the
// Fourier rows come back as the doubles themselves.  No file is created, no
// signal handler installed.  The engine runs with the GIL released, so
// several runs may go on at once on Python threads: a run keeps all its
// state in its own objects.
//
// A Curve is the pp form of one spline, converted once.  Its table walks the
// given abscissae as the first pass of a run walks its grid: the k searches
// of every point from the bracket that the previous point left, starting
// from the bracket the conversion left, and the values on the pieces found.
// On several threads each thread walks a part from a bracket of its own.
// The pieces depend on the bracket only at a point on a breakpoint (or not a
// number), and a point strictly inside a piece leaves the same bracket
// whatever the bracket before it: from its first such point on, a part's
// rows are the run's, and only the points before it are walked again.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "driver/input.h"
#include "pp/pp.h"

namespace py = pybind11;

namespace {

// A stream that collects what is written to it (open_memstream).
class MemoryOut {
public:
    MemoryOut() : fp_(open_memstream(&data_, &size_)) {
        if (fp_ == nullptr) throw std::bad_alloc();
    }
    MemoryOut(const MemoryOut&) = delete;
    MemoryOut& operator=(const MemoryOut&) = delete;
    ~MemoryOut() {
        if (fp_ != nullptr) std::fclose(fp_);
        std::free(data_);
    }
    std::FILE* fp() { return fp_; }
    std::string text() {
        std::fflush(fp_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* fp_;
};

// A stream that reads the bytes of text (fmemopen); text must outlive it.
// An empty text reads as one blank, which every read treats as the end.
class MemoryIn {
public:
    explicit MemoryIn(std::string& text) {
        if (text.empty()) text = " ";
        fp_ = fmemopen(text.data(), text.size(), "r");
        if (fp_ == nullptr) throw std::bad_alloc();
    }
    MemoryIn(const MemoryIn&) = delete;
    MemoryIn& operator=(const MemoryIn&) = delete;
    ~MemoryIn() { std::fclose(fp_); }
    std::FILE* fp() { return fp_; }

private:
    std::FILE* fp_;
};

// A flat NumPy array that owns the vector's doubles (no copy).
py::array_t<double> owned_array(std::vector<double>&& values) {
    auto* kept = new std::vector<double>(std::move(values));
    py::capsule free_it(kept, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return py::array_t<double>(static_cast<py::ssize_t>(kept->size()), kept->data(), free_it);
}

// One run of splinescan with the command line args (args[0] the program
// name).  spline: the input text, read in place of standard input (None: the
// input is empty, for a run that names its spline file); abscissae: the text
// of the abscissa table, or None.  Returns (status, standard output,
// standard error, JSON summary, table, Fourier rows), the two tables flat.
py::tuple run(const std::vector<std::string>& args, std::optional<py::bytes> spline,
              std::optional<py::bytes> abscissae, bool want_summary) {
    std::string spline_text = spline ? std::string(*spline) : std::string();
    std::string abscissa_text = abscissae ? std::string(*abscissae) : std::string();
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<double> table, fourier;
    std::string out_text, err_text, summary_text;
    int status;
    {
        py::gil_scoped_release nogil;
        MemoryIn in(spline_text);
        std::unique_ptr<MemoryIn> xin;
        if (abscissae) xin = std::make_unique<MemoryIn>(abscissa_text);
        MemoryOut out, err;
        std::unique_ptr<MemoryOut> summary;
        if (want_summary) summary = std::make_unique<MemoryOut>();
        driver::Capture capture;
        capture.abscissae = xin ? xin->fp() : nullptr;
        capture.summary = summary ? summary->fp() : nullptr;
        capture.table = &table;
        capture.fourier = &fourier;
        status = driver::run(static_cast<int>(words.size()), argv.data(), in.fp(), out.fp(), err.fp(), capture);
        out_text = out.text();
        err_text = err.text();
        if (summary) summary_text = summary->text();
    }
    return py::make_tuple(status, py::bytes(out_text), py::bytes(err_text), py::bytes(summary_text),
                          owned_array(std::move(table)), owned_array(std::move(fourier)));
}

// The pp form of one spline and the bracket its conversion left.
class Curve {
public:
    pp::Store st;
    pp::Bracket start;  // the saved bracket after the conversion: where a run's first pass starts
    int left = 0;       // and the conversion's last interval, which ppigr reads and writes
    std::mutex busy;    // area and fourier move the store's bracket

    int order() const { return st.k; }
    int pieces() const { return st.l; }

    // brek[1..l+1].
    py::array_t<double> breakpoints() const {
        return py::array_t<double>(static_cast<py::ssize_t>(st.l) + 1, st.brek.data() + 1);
    }

    // coef(m, i) = S^(m-1)(brek[i]+) as an (l, k) array.
    py::array_t<double> derivatives() const {
        py::array_t<double> a({static_cast<py::ssize_t>(st.l), static_cast<py::ssize_t>(st.k)});
        auto w = a.mutable_unchecked<2>();
        for (int i = 1; i <= st.l; ++i)
            for (int m = 1; m <= st.k; ++m) w(i - 1, m - 1) = st.coef(m, i);
        return a;
    }

    // Rows x, S(x), ..., S^(k-1)(x) of the points xs[0..n-1], into out (n
    // rows of k + 1), on up to `threads` threads.
    void table(const double* xs, std::size_t n, double* out, int threads) const {
        const pp::PieceView pv = pp::pieceview(st);
        // Below this many points a part is not worth a thread.
        constexpr std::size_t kPart = 16384;
        const std::size_t parts = std::clamp<std::size_t>(n / kPart, 1, static_cast<std::size_t>(std::max(threads, 1)));
        std::vector<std::size_t> first(parts + 1), exact(parts);
        std::vector<pp::Bracket> last(parts);
        for (std::size_t p = 0; p <= parts; ++p) first[p] = n * p / parts;
        auto part = [&](std::size_t p) {
            last[p] = p == 0 ? start : pp::Bracket{};
            exact[p] = walk(pv, last[p], xs, first[p], first[p + 1], out, p == 0);
        };
        std::vector<std::thread> workers;
        for (std::size_t p = 1; p < parts; ++p) workers.emplace_back(part, p);
        part(0);
        for (std::thread& t : workers) t.join();
        // The points of a part before its first point strictly inside a piece
        // were found from the part's own bracket: walk them again from the
        // run's, which the part before left.
        pp::Bracket br = last[0];
        for (std::size_t p = 1; p < parts; ++p) {
            walk(pv, br, xs, first[p], exact[p], out, true);
            if (exact[p] < first[p + 1]) br = last[p];
        }
    }
    double area(double a, double b) {
        std::lock_guard<std::mutex> lock(busy);
        restore();
        return pp::ppigr(st, a, b);
    }

    // The Fourier transform over [xmin, xmax] at each frequency; at f = 0 the area.
    void fourier(const double* f, std::size_t n, double xmin, double xmax, std::complex<double>* out) {
        std::lock_guard<std::mutex> lock(busy);
        restore();
        for (std::size_t i = 0; i < n; ++i) {
            double re, im;
            if (f[i] == 0.0) {
                re = pp::ppigr(st, xmin, xmax);
                im = 0.0;
            } else {
                analysis::fourier_row(st, xmin, xmax, f[i], re, im);
            }
            out[i] = {re, im};
        }
    }

private:
    static void values(const pp::PieceView& pv, bool same, const int* piece, double x, double* row) {
        row[0] = x;
        if (same) pp::pieceall(pv, piece[0], x, 0, pv.k, row + 1);
        else
            for (int j = 0; j < pv.k; ++j) row[1 + j] = pp::pieceval(pv, piece[j], x, j);
    }

    // Walks the points xs[from..to) from the bracket br into their rows.
    // Returns the first point from which the rows are those of the run's
    // walk whatever br was at the start (`to` when none is; `from` when br
    // is the run's own bracket).  A point strictly inside a piece i < l is
    // found there from any bracket, and every search of it leaves the
    // bracket [i, i+1]: from then on the searches go as the run's go.
    static std::size_t walk(const pp::PieceView& pv, pp::Bracket& br, const double* xs, std::size_t from,
                            std::size_t to, double* out, bool exact) {
        const std::size_t width = static_cast<std::size_t>(pv.k) + 1;
        std::size_t synced = exact ? from : to;
        int piece[pp::kMaxOrder];
        for (std::size_t i = from; i < to; ++i) {
            const double x = xs[i];
            const bool same = pp::searchall(pv, br, x, piece);
            values(pv, same, piece, x, out + i * width);
            if (synced == to && same && piece[0] < pv.l && pv.brek[piece[0]] < x && x < pv.brek[piece[0] + 1])
                synced = i;
        }
        return synced;
    }

    void restore() {
        st.ilo = start.ilo;
        st.ihi = start.ihi;
        st.left = left;
    }
};

// Reads and converts a spline from its input text as a run does.  Returns
// (curve or None, status, standard error, texts of the warnings).
py::tuple make_curve(py::bytes text_bytes) {
    std::string text = text_bytes;
    auto curve = std::make_unique<Curve>();
    int status;
    std::string err_text;
    std::vector<std::string> warnings;
    {
        py::gil_scoped_release nogil;
        MemoryIn in(text);
        MemoryOut err;
        driver::Input input;
        input.fp = in.fp();
        input.name = "the spline";
        driver::Diagnostics diag;
        diag.err = err.fp();
        status = driver::read_spline(input, curve->st, diag);
        if (status == 0) {
            try {
                std::vector<double> knots;
                pp::WorkTable worktab = {};
                pp::l2knts(curve->st, knots);
                pp::bsplpp(curve->st, knots, worktab);
            } catch (const std::bad_alloc&) {
                status = diag.fail(1, "out of memory converting the spline (%d pieces of order %d)", curve->st.l,
                                   curve->st.k);
            }
        }
        if (status == 0 && curve->st.l < 1)
            status = diag.fail(2, "all breakpoints are equal (%g), so the spline has no piece and no value; give breakpoints that span a range",
                               curve->st.brek[1]);
        curve->start = {curve->st.ilo, curve->st.ihi};
        curve->left = curve->st.left;
        err_text = err.text();
        warnings = std::move(diag.warnings);
    }
    if (status != 0) return py::make_tuple(py::none(), status, py::bytes(err_text), warnings);
    return py::make_tuple(py::cast(curve.release(), py::return_value_policy::take_ownership), status,
                          py::bytes(err_text), warnings);
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The compiled engine of splinescan: runs in-process and converted splines.";
    m.attr("version") = py::str(driver::kVersion);
    m.attr("max_order") = py::int_(pp::kMaxOrder);
    m.def("default_threads", &analysis::default_threads, "The processors this process may run on.");
    m.def("run", &run, py::arg("args"), py::arg("spline"), py::arg("abscissae"), py::arg("want_summary"),
          "One run of splinescan in-process: (status, stdout, stderr, summary, table, fourier).");
    m.def("make_curve", &make_curve, py::arg("text"),
          "Reads and converts a spline from its input text: (curve or None, status, stderr, warnings).");

    py::class_<Curve>(m, "Curve")
        .def_property_readonly("order", &Curve::order)
        .def_property_readonly("pieces", &Curve::pieces)
        .def("breakpoints", &Curve::breakpoints)
        .def("derivatives", &Curve::derivatives)
        .def(
            "table",
            [](const Curve& c, py::array_t<double, py::array::c_style | py::array::forcecast> x, int threads) {
                const std::size_t n = static_cast<std::size_t>(x.size());
                py::array_t<double> out({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(c.st.k) + 1});
                const double* xs = x.data();
                double* rows = out.mutable_data();
                {
                    py::gil_scoped_release nogil;
                    c.table(xs, n, rows, threads);
                }
                return out;
            },
            py::arg("x"), py::arg("threads"))
        .def("area", &Curve::area, py::arg("a"), py::arg("b"), py::call_guard<py::gil_scoped_release>())
        .def(
            "fourier",
            [](Curve& c, py::array_t<double, py::array::c_style | py::array::forcecast> f, double xmin, double xmax) {
                const std::size_t n = static_cast<std::size_t>(f.size());
                py::array_t<std::complex<double>> out(static_cast<py::ssize_t>(n));
                const double* fs = f.data();
                std::complex<double>* values = out.mutable_data();
                {
                    py::gil_scoped_release nogil;
                    c.fourier(fs, n, xmin, xmax, values);
                }
                return out;
            },
            py::arg("f"), py::arg("xmin"), py::arg("xmax"));
}
