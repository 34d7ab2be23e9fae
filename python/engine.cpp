// python/engine.cpp -- splinescan._engine, the compiled engine of the Python
// package: the run sequence of the executable in-process, and a converted
// spline that evaluates, integrates and transforms without a run.
//
// A run reads its spline (and abscissa table) from memory and writes its
// report, diagnostics and JSON summary to memory streams; the table and the
// Fourier rows come back as the doubles themselves.  No file is created.
// The engine runs with the GIL released, so several runs may go on at once
// on Python threads: a run keeps all its state in its own objects.  While
// runs are under way, Ctrl-C stops them as it stops the executable and the
// call raises KeyboardInterrupt (see Interrupts).
//
// A Curve is the pp form of one spline, converted once.  Its table is the
// walk of the first pass of a run (analysis/walk.h) over the given
// abscissae, from the bracket the conversion left; its area and Fourier
// rows search from a copy of that bracket too.
//
// A batch (run_many) is many runs of one command line on the ordered
// pipeline of the analysis (analysis/pipeline.h), with the GIL released
// but while a run's results are made into Python objects: each run is a
// driver::run of its own as above.  A spline given as SciPy's (t, c, k) with
// a clamped knot vector is checked here and written as input text in the
// worker (every number in its shortest text that reads back to it); any
// other knot vector is left to the Python code, which clamps or refuses it.
// The JSON summary of each run is parsed here into Python objects, with the
// numbers JSON cannot hold ("inf", "-inf", "nan") as floats.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "analysis/walk.h"
#include "numfmt/numfmt.h"
#include "driver/driver.h"
#include "driver/input.h"
#include "driver/options.h"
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

// The memory of tables that Python has dropped, kept for the tables of the
// runs to come.  A batch of small runs makes a table each, and memory fresh
// from the system costs a page fault every 4 KB, which the threads of a
// batch take one at a time: with the memory of the tables of the batch
// before, a batch makes none.  Keeps at most kKeptBytes; any thread.
class TablePool {
public:
    static constexpr std::size_t kKeptBytes = std::size_t{128} << 20;

    // An empty vector, with the room of a dropped table when there is one.
    std::vector<double> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return {};
        std::vector<double> v = std::move(free_.back());
        free_.pop_back();
        bytes_ -= v.capacity() * sizeof(double);
        v.clear();
        return v;
    }
    // Keeps the room of a dropped table, unless the pool is full.
    void give(std::vector<double>&& v) {
        const std::size_t bytes = v.capacity() * sizeof(double);
        if (bytes == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes_ + bytes > kKeptBytes) return;  // freed by the caller
        bytes_ += bytes;
        free_.push_back(std::move(v));
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<double>> free_;
    std::size_t bytes_ = 0;
};

// Never destroyed: arrays may outlive the module's statics at exit.
TablePool& table_pool() {
    static TablePool* pool = new TablePool;
    return *pool;
}

// The capsule of an array that owns a vector: the vector's room goes back
// to the table pool when the array is dropped.
py::capsule owner_of(std::vector<double>* kept) {
    return py::capsule(kept, [](void* p) {
        auto* v = static_cast<std::vector<double>*>(p);
        table_pool().give(std::move(*v));
        delete v;
    });
}

// A flat NumPy array that owns the vector's doubles (no copy).
py::array_t<double> owned_array(std::vector<double>&& values) {
    auto* kept = new std::vector<double>(std::move(values));
    return py::array_t<double>(static_cast<py::ssize_t>(kept->size()), kept->data(), owner_of(kept));
}

// ---------------------------------------------------------------------------
// Ctrl-C during runs
//
// A run goes on with the GIL released, where the interpreter cannot act on a
// signal until the run ends.  So, once SIGINT would raise KeyboardInterrupt
// (its Python handler is signal.default_int_handler), a handler of the
// engine's stands in front of the interpreter's own: while runs are under
// way it sets analysis::stop_signal, which stops every run under way at its
// next grid point, Fourier row or block of pieces, as Ctrl-C stops the
// executable; always it then calls the interpreter's handler, which notes
// the signal for Python as before.  The call that made the runs raises
// KeyboardInterrupt (Python's handler raises it) instead of returning
// results, and when the last call with runs under way ends, stop_signal is
// clear again.  A signal stops every run of the process under way at that
// moment, those of other Python threads too.
//
// The handler stays in place between calls, where it only passes the
// signal on: a program that sets a handler of its own (signal.signal)
// replaces it with the interpreter's, and then nothing stands in front of
// that until SIGINT's Python handler is the default one again.  A batch
// also looks at Python's signals after each run and every kSignalLook of
// waiting (run_many).

std::atomic<int> interrupt_calls{0};    // calls with runs under way
std::mutex* interrupt_mutex = new std::mutex;  // guards the installation (never destroyed)
struct sigaction interrupt_next {};     // the handler on_interrupt passes the signal on to

extern "C" void on_interrupt(int signal, siginfo_t* info, void* context) {
    if (interrupt_calls.load(std::memory_order_relaxed) > 0) {
        int none = 0;
        analysis::stop_signal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    }
    const struct sigaction& next = interrupt_next;
    if ((next.sa_flags & SA_SIGINFO) != 0) next.sa_sigaction(signal, info, context);
    else if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) next.sa_handler(signal);
}

// SIGINT's handler now, or false when it cannot be read.
bool sigint_action(struct sigaction& current) { return sigaction(SIGINT, nullptr, &current) == 0; }

bool is_on_interrupt(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) != 0 && a.sa_sigaction == on_interrupt;
}

// A forked child has only the thread that forked, which was in no call with
// runs: none are under way there (the handler stays, as after fork).
extern "C" void interrupts_after_fork() {
    interrupt_mutex = new std::mutex;
    interrupt_calls.store(0);
    analysis::stop_signal.store(0);
}

// Whether Python's handler of SIGINT is signal.default_int_handler, the one
// that raises KeyboardInterrupt.  With the GIL held.
bool sigint_raises_keyboard_interrupt() {
    static PyObject* getsignal = nullptr;        // kept for the life of the process
    static PyObject* default_handler = nullptr;
    if (getsignal == nullptr) {
        py::module_ signal = py::module_::import("signal");
        getsignal = py::object(signal.attr("getsignal")).release().ptr();
        default_handler = py::object(signal.attr("default_int_handler")).release().ptr();
    }
    PyObject* handler = PyObject_CallFunction(getsignal, "i", SIGINT);
    if (handler == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool raises = handler == default_handler;
    Py_DECREF(handler);
    return raises;
}

// Puts on_interrupt in front of SIGINT's handler when it is not there and
// Python's handler raises KeyboardInterrupt.  With the GIL held.
void stand_in_front_of_sigint() {
    struct sigaction current;
    if (!sigint_action(current) || is_on_interrupt(current)) return;
    if (!sigint_raises_keyboard_interrupt()) return;  // no mutex held: a Python call may let other threads run
    std::lock_guard<std::mutex> lock(*interrupt_mutex);
    if (!sigint_action(current) || is_on_interrupt(current)) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN))
        return;  // not the interpreter's handler: left as it is
    interrupt_next = current;
    struct sigaction mine {};
    mine.sa_sigaction = on_interrupt;
    mine.sa_mask = current.sa_mask;
    mine.sa_flags = SA_SIGINFO | (current.sa_flags & (SA_ONSTACK | SA_RESTART));
    sigaction(SIGINT, &mine, nullptr);
}

// One call with runs under way, from its start to its end (constructed with
// the GIL held).
class Interrupts {
public:
    Interrupts() {
        stand_in_front_of_sigint();
        interrupt_calls.fetch_add(1);
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;
    ~Interrupts() {
        if (interrupt_calls.fetch_sub(1) == 1) analysis::stop_signal.store(0);
    }

    // Whether a signal has stopped the runs.
    static bool stopped() { return analysis::stop_signal.load() != 0; }

    // Stops the runs under way, for an exception that ends the call.
    static void stop() {
        int none = 0;
        analysis::stop_signal.compare_exchange_strong(none, SIGINT);
    }

    // Ends a call whose runs a signal stopped: the exception of Python's
    // handler (KeyboardInterrupt), or KeyboardInterrupt when the handler
    // raised none (it has been changed, or this is not the main thread).
    [[noreturn]] static void raise_stopped() {
        if (PyErr_Occurred() == nullptr && PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
};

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
    Interrupts interrupts;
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
        table = table_pool().take();
        capture.table = &table;
        capture.fourier = &fourier;
        status = driver::run(static_cast<int>(words.size()), argv.data(), in.fp(), out.fp(), err.fp(), capture);
        out_text = out.text();
        err_text = err.text();
        if (summary) summary_text = summary->text();
    }
    if (interrupts.stopped()) interrupts.raise_stopped();
    return py::make_tuple(status, py::bytes(out_text), py::bytes(err_text), py::bytes(summary_text),
                          owned_array(std::move(table)), owned_array(std::move(fourier)));
}

// The pp form of one spline and the bracket its conversion left.  The store
// is only read, and every call copies the bracket and searches from its own
// copy, as a run's steps start from the bracket the conversion left: calls
// on any number of threads at once need no lock, and none changes what
// another gives.
class Curve {
public:
    explicit Curve(pp::Store&& converted) : st(std::move(converted)) {}

    const pp::Store st;
    const pp::Bracket start{};  // the bracket after the conversion, which makes no search: where a run's first search starts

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
    // rows of k + 1), as a run's walk of them makes them, on up to `threads`
    // threads.
    void table(const double* xs, std::size_t n, double* out, int threads) const {
        analysis::table(st, start, xs, static_cast<long long>(n), out, threads);
    }

    // The integral from a to b, its searches from the start bracket.
    double area(double a, double b) const {
        pp::Bracket br = start;
        return pp::ppigr(st, br, a, b);
    }

    // The Fourier transform over [xmin, xmax] at each frequency; at f = 0 the
    // area.  The rows search in turn from one copy of the start bracket, as
    // the rows of a run's table do.
    void fourier(const double* f, std::size_t n, double xmin, double xmax, std::complex<double>* out) const {
        pp::Bracket br = start;
        for (std::size_t i = 0; i < n; ++i) {
            double re, im;
            if (f[i] == 0.0) {
                re = pp::ppigr(st, br, xmin, xmax);
                im = 0.0;
            } else {
                analysis::fourier_row(st, br, xmin, xmax, f[i], re, im);
            }
            out[i] = {re, im};
        }
    }
};

// Reads and converts a spline from its input text as a run does.  Returns
// (curve or None, status, standard error, texts of the warnings).
py::tuple make_curve(py::bytes text_bytes) {
    std::string text = text_bytes;
    std::unique_ptr<Curve> curve;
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
        pp::Store st;
        status = driver::read_spline(input, st, diag);
        if (status == 0) {
            try {
                std::vector<double> knots;
                pp::WorkTable worktab = {};
                pp::l2knts(st, knots);
                pp::bsplpp(st, knots, worktab);
            } catch (const std::bad_alloc&) {
                status = diag.fail(1, "out of memory converting the spline (%d pieces of order %d)", st.l, st.k);
            }
        }
        if (status == 0 && st.l < 1)
            status = diag.fail(2, "all breakpoints are equal (%g), so the spline has no piece and no value; give breakpoints that span a range",
                               st.brek[1]);
        if (status == 0) curve = std::make_unique<Curve>(std::move(st));
        err_text = err.text();
        warnings = std::move(diag.warnings);
    }
    if (status != 0) return py::make_tuple(py::none(), status, py::bytes(err_text), warnings);
    return py::make_tuple(py::cast(curve.release(), py::return_value_policy::take_ownership), status,
                          py::bytes(err_text), warnings);
}

// ---------------------------------------------------------------------------
// Batches

// The B-form of the spline of degree k with knots t and coefficients c in
// SciPy's form, when the knot vector is clamped and to_bform takes it as it
// is: k from 0 to kMaxOrder - 1; at least 2k + 2 knots, all finite and
// nondecreasing; n = len(t) - k - 1 and the base interval [t[k], t[n]] not
// empty, each of its ends exactly k + 1 times; no interior knot more often
// than max(k, 1); at least n coefficients, the first n finite.  The B-form is
// then order k + 1, breakpoints t[k..n] (a knot of multiplicity r given r
// times) and coefficients c[0..n-1].  Returns false and sets nothing for any
// other knot vector: the Python code clamps it or refuses it with its message.
// The knot vectors to_bform refuses as a likely mistake (k given as the
// order, k one less than the degree, the knots without their repetition)
// have both ends repeated k, k + 2 or 1 times, never k + 1: they all go to
// to_bform, whose rule is the only one.
bool clamped_bform(const std::vector<double>& t, const std::vector<double>& c, long long k, int& order,
                   std::vector<double>& brek, std::vector<double>& coef) {
    if (k < 0 || k > pp::kMaxOrder - 1) return false;
    const long long nt = static_cast<long long>(t.size());
    const long long n = nt - k - 1;  // the number of B-splines
    if (n < k + 1) return false;
    for (long long i = 0; i < nt; ++i)
        if (!std::isfinite(t[i]) || (i > 0 && t[i] < t[i - 1])) return false;
    const double a = t[k], b = t[n];
    if (!(a < b)) return false;
    // Clamped: t[0] = ... = t[k] < t[k+1] and t[n-1] < t[n] = ... = t[n+k]
    // (n >= k + 1, so t[k+1] and t[n-1] are knots of the base interval).
    if (t[0] != a || t[k + 1] == a || t[n - 1] == b || t[nt - 1] != b) return false;
    // The interior knots are then t[k+1..n-1]; a run of equal ones is a multiplicity.
    const long long allowed = std::max<long long>(k, 1);
    for (long long i = k + 1, run = 1; i < n; ++i) {
        run = i > k + 1 && t[i] == t[i - 1] ? run + 1 : 1;
        if (run > allowed) return false;
    }
    if (static_cast<long long>(c.size()) < n) return false;
    for (long long i = 0; i < n; ++i)
        if (!std::isfinite(c[i])) return false;
    order = static_cast<int>(k) + 1;
    brek.assign(t.begin() + k, t.begin() + n + 1);
    coef.assign(c.begin(), c.begin() + n);
    return true;
}

// The input text of a B-form: "order pieces", the breakpoints, the
// coefficients, each number in the shortest text that reads back to it.
std::string bform_text(int order, const std::vector<double>& brek, const std::vector<double>& coef) {
    std::string text = std::to_string(order) + " " + std::to_string(brek.size() - 1) + "\n";
    text.reserve(text.size() + (brek.size() + coef.size()) * (numfmt::kShortestText - 7));
    char buf[numfmt::kShortestText];
    for (const std::vector<double>* row : {&brek, &coef}) {
        for (std::size_t i = 0; i < row->size(); ++i) {
            if (i > 0) text += ' ';
            text.append(buf, numfmt::shortest(buf, (*row)[i]));
        }
        text += '\n';
    }
    return text;
}

// One run of a batch: its spline and what the run gave.
struct BatchRun {
    // The spline: a B-form (order > 0), written as text by the worker; or
    // its input text as given; or the path of a spline file, named on the
    // command line after the arguments.
    int order = 0;
    std::vector<double> brek, coef;
    std::string text;
    std::string path;
    bool taken = true;  // false: a knot vector left to the Python code, not run

    int status = 0;
    std::string out, err, summary;
    std::vector<double> table, fourier;
    std::exception_ptr failure;  // memory ran out around the run
};

// One run of splinescan with args (args[0] the program name) on the run's
// spline, the abscissa table read from the text abscissae (null: none; not
// empty).  Keeps what it gave in r.
void run_one(const std::vector<std::string>& args, const std::string* abscissae, BatchRun& r) {
    if (r.order > 0) r.text = bform_text(r.order, r.brek, r.coef);
    r.table = table_pool().take();
    std::vector<std::string> words = args;
    if (!r.path.empty()) words.push_back(r.path);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string xtext;  // fmemopen wants a buffer of its own for each stream
    if (abscissae != nullptr) xtext = *abscissae;
    MemoryIn in(r.text);
    std::unique_ptr<MemoryIn> xin;
    if (abscissae != nullptr) xin = std::make_unique<MemoryIn>(xtext);
    MemoryOut out, err, summary;
    driver::Capture capture;
    capture.abscissae = xin ? xin->fp() : nullptr;
    capture.summary = summary.fp();
    capture.table = &r.table;
    capture.fourier = &r.fourier;
    r.status = driver::run(static_cast<int>(words.size()), argv.data(), in.fp(), out.fp(), err.fp(), capture);
    r.out = out.text();
    r.err = err.text();
    r.summary = summary.text();
}

// run_one on a run that is taken, keeping what it throws (memory that ran
// out) for the caller.
void run_caught(const std::vector<std::string>& args, const std::string* abscissae, BatchRun& r) {
    if (!r.taken) return;
    try {
        run_one(args, abscissae, r);
    } catch (...) {
        r.failure = std::current_exception();
    }
}

// How often a batch that waits for a run looks at Python's signals.
constexpr std::chrono::milliseconds kSignalLook{50};

// The member names of the summaries of a batch as Python strings, made once
// (the summaries of one command line share them), with whether each is a
// text key.  Used with the GIL held.
class SummaryNames {
public:
    explicit SummaryNames(const std::vector<std::string>& text_keys) : text_keys_(text_keys.begin(), text_keys.end()) {}

    struct Name {
        py::object text;
        bool text_key;
    };
    const Name& operator()(std::string_view utf8) {
        auto it = names_.find(std::string(utf8));
        if (it == names_.end()) {
            std::string key(utf8);
            Name n{unicode(utf8), text_keys_.count(key) > 0};
            it = names_.emplace(std::move(key), std::move(n)).first;
        }
        return it->second;
    }

    static py::object unicode(std::string_view utf8) {
        PyObject* o = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
        if (o == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }

private:
    std::unordered_set<std::string> text_keys_;
    std::unordered_map<std::string, Name> names_;
};

// The Python objects json.loads makes of a JSON summary of the driver
// (output/summary.cpp), with _numbers' rule applied on the way: a string
// "inf", "-inf" or "nan" is that float unless the member that holds it (or
// the list that holds it) has one of the text keys as its name.  A number
// with a fraction or an exponent is a float (correctly rounded, as float()
// reads it), any other an int of any size.  Strings are UTF-8 with JSON's
// escapes; a \u escape of a lone surrogate stays one, as in json.loads.
// Malformed text raises ValueError.  Used with the GIL held.
class SummaryParser {
public:
    SummaryParser(std::string_view text, SummaryNames& names) : s_(text), names_(names) {}

    py::object parse() {
        py::object v = value(false);
        blanks();
        if (at_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw py::value_error(std::string("the JSON summary cannot be read: ") + what + " at offset " +
                              std::to_string(at_));
    }
    void blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
    }
    bool take(char c) {
        blanks();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail("a JSON character is missing");
    }
    bool word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    // A value; text_key: its member's name is a text key.
    py::object value(bool text_key) {
        blanks();
        if (at_ >= s_.size()) fail("the text ends before a value");
        const char c = s_[at_];
        if (c == '{') return object();
        if (c == '[') return array(text_key);
        if (c == '"') {
            const std::string_view t = string();
            if (!text_key) {
                if (t == "inf") return py::float_(HUGE_VAL);
                if (t == "-inf") return py::float_(-HUGE_VAL);
                if (t == "nan") return py::float_(std::nan(""));
            }
            return SummaryNames::unicode(t);
        }
        if (word("null")) return py::none();
        if (word("true")) return py::bool_(true);
        if (word("false")) return py::bool_(false);
        return number();
    }

    py::object object() {
        ++at_;  // '{'
        py::dict d;
        if (take('}')) return d;
        do {
            blanks();
            if (at_ >= s_.size() || s_[at_] != '"') fail("a member name is missing");
            const SummaryNames::Name& name = names_(string());
            expect(':');
            py::object v = value(name.text_key);
            if (PyDict_SetItem(d.ptr(), name.text.ptr(), v.ptr()) != 0) throw py::error_already_set();
        } while (take(','));
        expect('}');
        return d;
    }

    py::object array(bool text_key) {
        ++at_;  // '['
        py::list l;
        if (take(']')) return l;
        do l.append(value(text_key));
        while (take(','));
        expect(']');
        return l;
    }

    unsigned hex4() {
        if (at_ + 4 > s_.size()) fail("a \\u escape is cut short");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
            else fail("a \\u escape has a character that is not hexadecimal");
        }
        return v;
    }

    static void utf8(std::string& t, unsigned cp) {
        if (cp < 0x80) {
            t += static_cast<char>(cp);
        } else if (cp < 0x800) {
            t += static_cast<char>(0xC0 | (cp >> 6));
            t += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            t += static_cast<char>(0xE0 | (cp >> 12));
            t += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            t += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            t += static_cast<char>(0xF0 | (cp >> 18));
            t += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            t += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            t += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The string at s_[at_] == '"' as UTF-8: the text itself when it has no
    // escape, else its escapes undone into unescaped_ (valid until the next string).
    std::string_view string() {
        const std::size_t first = ++at_;
        while (at_ < s_.size() && s_[at_] != '"' && s_[at_] != '\\') ++at_;
        if (at_ >= s_.size()) fail("a string does not end");
        if (s_[at_] == '"') return s_.substr(first, at_++ - first);
        unescaped_.assign(s_.substr(first, at_ - first));
        for (;;) {
            const char c = s_[at_++];
            if (c == '"') return unescaped_;
            if (c != '\\') {
                unescaped_ += c;
            } else {
                if (at_ >= s_.size()) fail("an escape is cut short");
                const char e = s_[at_++];
                switch (e) {
                    case '"': case '\\': case '/': unescaped_ += e; break;
                    case 'b': unescaped_ += '\b'; break;
                    case 'f': unescaped_ += '\f'; break;
                    case 'n': unescaped_ += '\n'; break;
                    case 'r': unescaped_ += '\r'; break;
                    case 't': unescaped_ += '\t'; break;
                    case 'u': {
                        unsigned cp = hex4();
                        // A high surrogate followed by the escape of a low one is
                        // one code point; any other surrogate stays as it is.
                        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
                            const std::size_t back = at_;
                            at_ += 2;
                            const unsigned low = hex4();
                            if (low >= 0xDC00 && low <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            else at_ = back;
                        }
                        utf8(unescaped_, cp);
                        break;
                    }
                    default: fail("an escape is not one of JSON's");
                }
            }
            if (at_ >= s_.size()) fail("a string does not end");
        }
    }

    // -?digits(.digits)?([eE][+-]?digits)?: an int without a fraction or an exponent, a float with one.
    py::object number() {
        const std::size_t from = at_;
        bool is_float = false;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        const std::size_t digits = at_;
        auto run = [&] {
            const std::size_t start = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > start;
        };
        if (!run()) fail("a value is not a JSON value");
        const std::size_t int_digits = at_ - digits;
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!run()) fail("a number has no digits after its point");
            is_float = true;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!run()) fail("a number has no digits in its exponent");
            is_float = true;
        }
        const std::string_view tok = s_.substr(from, at_ - from);
        if (is_float) {
            double v;
            const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
            // Beyond the doubles (1e400): strtod's infinity or zero, as float() gives.
            if (ec != std::errc() || end != tok.data() + tok.size()) v = std::strtod(std::string(tok).c_str(), nullptr);
            return py::float_(v);
        }
        if (int_digits <= 18) {
            long long v = 0;
            std::from_chars(tok.data(), tok.data() + tok.size(), v);
            return py::int_(v);
        }
        const std::string big(tok);
        PyObject* o = PyLong_FromString(big.c_str(), nullptr, 10);
        if (o == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }

    std::string_view s_;
    std::size_t at_ = 0;
    SummaryNames& names_;
    std::string unescaped_;  // the last string with an escape, undone
};

py::str decoded(const std::string& bytes) {
    PyObject* o = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// The doubles as a NumPy array of rows of `columns` (no copy).
py::array_t<double> owned_rows(std::vector<double>&& values, std::size_t columns) {
    if (columns == 0 || values.size() % columns != 0)
        throw py::value_error(std::to_string(values.size()) + " table entries do not make rows of " +
                              std::to_string(columns));
    const auto rows = static_cast<py::ssize_t>(values.size() / columns);
    auto* kept = new std::vector<double>(std::move(values));
    return py::array_t<double>({rows, static_cast<py::ssize_t>(columns)}, kept->data(), owner_of(kept));
}

// The run of one item of run_many's list: bytes are the input text, a str
// the path of a spline file (in the file system's encoding), a tuple (t, c, k) a spline in SciPy's form with
// t and c float64 arrays of one dimension (taken when clamped_bform takes it).
BatchRun batch_run_of(const py::handle& item) {
    BatchRun r;
    if (py::isinstance<py::bytes>(item)) {
        r.text = item.cast<std::string>();
    } else if (py::isinstance<py::str>(item)) {
        // The name's bytes as the system gives them (os.fsencode: a name that
        // is not UTF-8 comes back to its bytes); a null byte would cut it.
        PyObject* encoded = PyUnicode_EncodeFSDefault(item.ptr());
        if (encoded == nullptr) throw py::error_already_set();
        r.path = py::reinterpret_steal<py::bytes>(encoded).cast<std::string>();
        if (r.path.empty()) throw py::value_error("run_many: an empty path names no spline file");
        if (r.path.find('\0') != std::string::npos) throw py::value_error("run_many: embedded null byte in a path");
    } else if (py::isinstance<py::tuple>(item) && py::len(item) == 3) {
        py::tuple tck = py::reinterpret_borrow<py::tuple>(item);
        r.taken = false;
        if (!py::isinstance<py::array_t<double>>(tck[0]) || !py::isinstance<py::array_t<double>>(tck[1]) ||
            !py::isinstance<py::int_>(tck[2]) || PyBool_Check(tck[2].ptr()))
            return r;
        auto t = py::reinterpret_borrow<py::array_t<double>>(tck[0]);
        auto c = py::reinterpret_borrow<py::array_t<double>>(tck[1]);
        if (t.ndim() != 1 || c.ndim() != 1) return r;
        long long k;
        try {
            k = tck[2].cast<long long>();
        } catch (const py::cast_error&) {
            return r;  // a degree beyond long long: to_bform says what is wrong
        }
        auto tv = t.unchecked<1>();
        auto cv = c.unchecked<1>();
        std::vector<double> knots(static_cast<std::size_t>(tv.shape(0))), coefs(static_cast<std::size_t>(cv.shape(0)));
        for (py::ssize_t i = 0; i < tv.shape(0); ++i) knots[static_cast<std::size_t>(i)] = tv(i);
        for (py::ssize_t i = 0; i < cv.shape(0); ++i) coefs[static_cast<std::size_t>(i)] = cv(i);
        r.taken = clamped_bform(knots, coefs, k, r.order, r.brek, r.coef);
    } else {
        throw py::type_error("run_many: a spline is bytes (its text), a str (its file) or a (t, c, k) tuple");
    }
    return r;
}

// Runs splinescan with the command line args on each spline of the list, on
// up to `threads` threads with the GIL released for the whole batch; the
// abscissa table (its text, or None) is the same for every run.  Returns one
// entry per spline, in order: None for a knot vector not taken (see
// clamped_bform), else (status, standard output, standard error, summary,
// table, Fourier rows), the texts decoded as UTF-8 with replacement
// characters; on status 0 the summary parsed (SummaryParser, text_keys its
// names of text members) and the tables as rows of order + 1 and of 3, on
// any other status the summary None and the tables flat.
py::list run_many(const std::vector<std::string>& args, const py::list& splines, std::optional<py::bytes> abscissae,
                  int threads, const std::vector<std::string>& text_keys) {
    std::vector<BatchRun> runs;
    runs.reserve(py::len(splines));
    for (const py::handle& item : splines) runs.push_back(batch_run_of(item));
    std::string xtext = abscissae ? std::string(*abscissae) : std::string();
    if (xtext.empty()) xtext = " ";  // read as the end, as an empty text
    SummaryNames names(text_keys);
    py::list results;
    // The runs go through the ordered pipeline of the analysis: handed over
    // in order, made by threads - 1 workers and this thread (one run, or one
    // thread: this thread alone), taken back in order, and each made into
    // Python objects (with the GIL) as soon as it has ended while the workers
    // go on with the next.  Ctrl-C ends the batch: the runs under way stop,
    // no other begins, and KeyboardInterrupt is raised (the workers are
    // joined before interrupts ends).  So does an exception a signal handler
    // of the program's raises, which is looked for after each run and every
    // kSignalLook of waiting.
    Interrupts interrupts;
    const std::string* xs = abscissae ? &xtext : nullptr;
    auto work = [&args, xs](BatchRun& r) { run_caught(args, xs, r); };
    bool stopped = false;
    std::exception_ptr failure;  // memory that ran out around a run, or the making of its Python objects
    auto signalled = [&] {
        if (!interrupts.stopped() && PyErr_CheckSignals() == 0) return false;
        Interrupts::stop();
        stopped = true;
        return true;
    };
    auto take = [&](BatchRun& r) {
        py::gil_scoped_acquire gil;
        if (signalled()) return false;
        try {
            if (r.failure) std::rethrow_exception(r.failure);
            if (!r.taken) {
                results.append(py::none());
                return true;
            }
            py::object summary = py::none();
            py::array_t<double> table, fourier;
            if (r.status == 0) {
                summary = SummaryParser(r.summary, names).parse();
                const auto order = summary["input"]["order"].cast<std::size_t>();
                table = owned_rows(std::move(r.table), order + 1);
                fourier = owned_rows(std::move(r.fourier), 3);
            } else {
                table = owned_array(std::move(r.table));
                fourier = owned_array(std::move(r.fourier));
            }
            results.append(py::make_tuple(r.status, decoded(r.out), decoded(r.err), summary, table, fourier));
            std::string().swap(r.summary);
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        return true;
    };
    auto look = [&] {
        py::gil_scoped_acquire gil;
        return !signalled();
    };
    {
        py::gil_scoped_release nogil;
        const std::size_t threads_used = std::min<std::size_t>(runs.size(), static_cast<std::size_t>(std::max(threads, 1)));
        const int workers = static_cast<int>(std::max<std::size_t>(threads_used, 1) - 1);
        analysis::Pipeline<BatchRun, decltype(work)> pipe(runs, workers, work);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            pipe.next([](BatchRun&) {});  // the ring is the batch: never full
            pipe.submit();
        }
        pipe.finish(take, look, kSignalLook);
    }
    if (failure) std::rethrow_exception(failure);
    if (stopped) interrupts.raise_stopped();
    return results;
}

// The command line's option table (driver/options.h), one dict a row, for
// the keywords of analyse(): name, count and names of the values, the help
// lines, and the keyword with when it writes the option ("true", "false",
// "not None") and how it writes the values ("number", "count",
// "abscissae"); None where a row has no keyword or no value.
py::list option_table() {
    py::list rows;
    for (const driver::Option& o : driver::options()) {
        py::dict row;
        row["name"] = o.name;
        row["count"] = o.count;
        row["values"] = o.values;
        row["help"] = o.help;
        row["keyword"] = o.keyword != nullptr ? py::object(py::str(o.keyword)) : py::none();
        const char* written = o.written == driver::Written::if_true    ? "true"
                              : o.written == driver::Written::if_false ? "false"
                              : o.written == driver::Written::if_not_none ? "not None"
                                                                          : nullptr;
        row["written"] = written != nullptr ? py::object(py::str(written)) : py::none();
        const char* value = o.py_value == driver::PyValue::number      ? "number"
                            : o.py_value == driver::PyValue::count     ? "count"
                            : o.py_value == driver::PyValue::abscissae ? "abscissae"
                            : o.py_value == driver::PyValue::text      ? "text"
                                                                       : nullptr;
        row["value"] = value != nullptr ? py::object(py::str(value)) : py::none();
        rows.append(row);
    }
    return rows;
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The compiled engine of splinescan: runs in-process and converted splines.";
    pthread_atfork(nullptr, nullptr, interrupts_after_fork);
    m.attr("version") = py::str(driver::kVersion);
    m.attr("max_order") = py::int_(pp::kMaxOrder);
    m.def("default_threads", &analysis::default_threads, "The processors this process may run on.");
    m.def("options", &option_table,
          "The command line's flags and long options, one dict a row: name, count, values, help, and the "
          "keyword of analyse() with when it writes the option (written) and how its values (value).");
    m.def("run", &run, py::arg("args"), py::arg("spline"), py::arg("abscissae"), py::arg("want_summary"),
          "One run of splinescan in-process: (status, stdout, stderr, summary, table, fourier).");
    m.def("run_many", &run_many, py::arg("args"), py::arg("splines"), py::arg("abscissae"), py::arg("threads"),
          py::arg("text_keys"),
          "Runs of splinescan on many splines on a pool of threads: per spline None (a knot vector "
          "left to to_bform) or (status, stdout, stderr, summary, table, fourier).");
    m.def(
        "read_summary",
        [](const std::string& text, const std::vector<std::string>& text_keys) {
            SummaryNames names(text_keys);
            return SummaryParser(text, names).parse();
        },
        py::arg("text"), py::arg("text_keys"),
        "A JSON summary as run_many reads it: json.loads with the non-finite numbers of the texts as floats.");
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
            [](const Curve& c, py::array_t<double, py::array::c_style | py::array::forcecast> f, double xmin, double xmax) {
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
