// python/engine.cpp -- splinescan._engine, the compiled engine of the Python
// package: bindings on the typed entry point of the tool (driver/api.h).
//
// A run is a request of driver/api.h: the spline as a file path or as its
// B-form, the keywords of analyse() set into the request by the command
// line's option table (driver/options.h: each keyword's row, its `set`), the
// abscissae as values.  It runs on a memory sink (output/memory.h): the
// report lines into a string, the evlres and Fourier rows straight into the
// vectors that become the NumPy arrays, every record kept; the summary dict
// is then built through output/summary.h's document builder by a builder of
// Python objects (PyDocument).  No argument list, no spline text and no
// JSON text come in between, and the results are those of the executable
// (the summary dict is its --json as json.loads reads it).  No file is
// created.
//
// The runs go on with the GIL released, so several may go on at once on
// Python threads: a run keeps all its state in its own objects.  While runs
// are under way, Ctrl-C stops them as it stops the executable and the call
// raises KeyboardInterrupt (see Interrupts).
//
// A batch (analyse_many) is many runs of one set of keywords on the threads
// of analysis/pipeline.h's each_as_ended; each run's results are made into
// Python objects, with the GIL, as soon as it has ended.  A spline
// given as SciPy's (t, c, k) with a clamped knot vector is taken here; any
// other knot vector is left to the Python code, which clamps or refuses it.
//
// A Curve is the pp form of one spline, converted once.  Its table is the
// walk of the first pass of a run (analysis/walk.h) over the given
// abscissae, from the bracket the conversion left; its area and Fourier
// rows search from a copy of that bracket too.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/pipeline.h"
#include "analysis/walk.h"
#include "driver/api.h"
#include "driver/bform.h"
#include "driver/input.h"
#include "driver/options.h"
#include "numfmt/numfmt.h"
#include "output/memory.h"
#include "output/summary.h"
#include "pp/pp.h"

namespace py = pybind11;

namespace {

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
// waiting (analyse_many).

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
// runs: none are under way there (the handler stays, as after fork), and
// none of the threads that batches keep is there.
extern "C" void interrupts_after_fork() {
    interrupt_mutex = new std::mutex;
    interrupt_calls.store(0);
    analysis::stop_signal.store(0);
    analysis::KeptThreads::after_fork();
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

    // S^(nu) and the nu-fold antiderivative (0 at the first breakpoint) as
    // curves of their own, by the pp form's arithmetic (pp::derivative,
    // pp::antiderivative).  ValueError for nu < 0 or an order beyond kMaxOrder.
    Curve* derivative(int nu) const {
        if (nu < 0) throw py::value_error("nu = " + std::to_string(nu) + ": give 0 or more (antiderivative for the other way)");
        return new Curve(pp::derivative(st, nu));
    }
    Curve* antiderivative(int nu) const {
        if (nu < 0) throw py::value_error("nu = " + std::to_string(nu) + ": give 0 or more (derivative for the other way)");
        if (nu > pp::kMaxOrder - st.k)
            throw py::value_error("the antiderivative of order " + std::to_string(st.k) + " + " + std::to_string(nu) +
                                  " is beyond the highest order, " + std::to_string(pp::kMaxOrder));
        return new Curve(pp::antiderivative(st, nu));
    }

    // Every zero of S^(j) - level over [lo, hi] as the exact route of a run
    // finds it (analysis::zeros_over_range): per zero record, in increasing
    // x, its x, the end of an interval on which f is zero (x where none),
    // its multiplicity, the signs of f just below and above it (0 at a range
    // end), whether it is f jumping across zero at a breakpoint, and whether
    // it is an interval.  Assumes 0 <= j < k.
    py::tuple zeros(int j, double level, double lo, double hi) const {
        if (j < 0 || j >= st.k) throw py::value_error("derivative " + std::to_string(j) + " is not one of 0 to " + std::to_string(st.k - 1));
        std::vector<analysis::RangeZero> found;
        {
            py::gil_scoped_release nogil;
            analysis::zeros_over_range(st, j, level, lo, hi, found);
        }
        const auto n = static_cast<py::ssize_t>(found.size());
        py::array_t<double> x(n), x_end(n);
        py::array_t<int> multiplicity(n), before(n), after(n);
        py::array_t<bool> jump(n), interval(n);
        auto wx = x.mutable_unchecked<1>();
        auto we = x_end.mutable_unchecked<1>();
        auto wm = multiplicity.mutable_unchecked<1>();
        auto wb = before.mutable_unchecked<1>();
        auto wa = after.mutable_unchecked<1>();
        auto wj = jump.mutable_unchecked<1>();
        auto wi = interval.mutable_unchecked<1>();
        for (py::ssize_t r = 0; r < n; ++r) {
            const analysis::RangeZero& z = found[static_cast<std::size_t>(r)];
            wx(r) = z.e.x;
            we(r) = z.e.interval ? z.e.x_end : z.e.x;
            wm(r) = z.e.multiplicity;
            wb(r) = z.before;
            wa(r) = z.after;
            wj(r) = z.e.jump;
            wi(r) = z.e.interval;
        }
        return py::make_tuple(x, x_end, multiplicity, before, after, jump, interval);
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

// The doubles as a NumPy array of rows of `columns` (no copy).
py::array_t<double> owned_rows(std::vector<double>&& values, std::size_t columns) {
    if (columns == 0 || values.size() % columns != 0)
        throw py::value_error(std::to_string(values.size()) + " table entries do not make rows of " +
                              std::to_string(columns));
    const auto rows = static_cast<py::ssize_t>(values.size() / columns);
    auto* kept = new std::vector<double>(std::move(values));
    return py::array_t<double>({rows, static_cast<py::ssize_t>(columns)}, kept->data(), owner_of(kept));
}

py::str decoded(const std::string& bytes) {
    PyObject* o = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// ---------------------------------------------------------------------------
// Values from Python
//
// A value of a keyword becomes what the executable made of the text the
// package used to write of it: float(v) written by repr(), int(v) by str(),
// a text as str(v) writes it, the abscissae as numpy.asarray(v, dtype=float)
// gives them.  Those texts read back to the same doubles, but for a NaN,
// which reads back as the NaN of "nan" whatever its sign and payload: as_read.

double as_read(double v) { return std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v; }

// str(o) or repr(o).
std::string text_of(PyObject* o, bool repr) {
    py::object s = py::reinterpret_steal<py::object>(repr ? PyObject_Repr(o) : PyObject_Str(o));
    if (!s) throw py::error_already_set();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();
    return std::string(utf8, static_cast<std::size_t>(size));
}

// float(o), with the text repr() writes of it.
double float_of(py::handle o, std::string& text) {
    py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(o.ptr()));
    if (!f) throw py::error_already_set();
    text = text_of(f.ptr(), true);
    return as_read(PyFloat_AS_DOUBLE(f.ptr()));
}

// int(o) (LLONG_MAX or LLONG_MIN beyond long long), with the text str() writes of it.
long long count_of(py::handle o, std::string& text) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Long(o.ptr()));
    if (!i) throw py::error_already_set();
    text = text_of(i.ptr(), false);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

// numpy.ravel(numpy.asarray(o, dtype=float)), each value as_read.
std::vector<double> floats_of(py::handle o) {
    py::module_ numpy = py::module_::import("numpy");
    py::object flat = numpy.attr("ravel")(numpy.attr("asarray")(o, py::arg("dtype") = py::dtype::of<double>()));
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(flat);
    if (!a) throw py::error_already_set();
    std::vector<double> values(static_cast<std::size_t>(a.size()));
    const double* data = a.data();
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = as_read(data[i]);
    return values;
}

// The n values of o as `a, b, c = o` unpacks them, with its errors (n 1: o itself).
std::vector<py::object> unpacked(py::handle o, int n) {
    if (n == 1) return {py::reinterpret_borrow<py::object>(o)};
    PyObject* it = PyObject_GetIter(o.ptr());
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(o.ptr())->tp_iter == nullptr && !PySequence_Check(o.ptr())) {
            PyErr_Clear();
            throw py::type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(o.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> values;
    for (;;) {
        PyObject* item = PyIter_Next(it);
        if (item == nullptr) {
            if (PyErr_Occurred() != nullptr) throw py::error_already_set();
            break;
        }
        if (static_cast<int>(values.size()) == n) {
            Py_DECREF(item);
            throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
        }
        values.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (static_cast<int>(values.size()) < n)
        throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                              std::to_string(values.size()) + ")");
    return values;
}

// Whether o is true, as bool(o) says.
bool truth(py::handle o) {
    const int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// ---------------------------------------------------------------------------
// The keywords of analyse()

// Each keyword of analyse() that sets its option, with its row of the
// option table and its value as the row's `set` takes it, in the order of
// the dict.  Made once with the GIL, set into the request of every run.
class Keywords {
public:
    explicit Keywords(const py::dict& keywords) {
        for (const auto& [key, value] : keywords) {
            const std::string name = py::str(key);
            const driver::Option* row = nullptr;
            for (const driver::Option& o : driver::options())
                if (o.keyword != nullptr && name == o.keyword) row = &o;
            if (row == nullptr) throw py::type_error("analyse() got an unexpected keyword argument '" + name + "'");
            const bool sets = row->written == driver::Written::if_true    ? truth(value)
                              : row->written == driver::Written::if_false ? !truth(value)
                                                                          : !value.is_none();
            if (!sets) continue;
            driver::Value v;
            switch (row->py_value) {
                case driver::PyValue::none:
                    break;
                case driver::PyValue::number: {
                    const std::vector<py::object> values = unpacked(value, row->count);
                    for (int j = 0; j < row->count; ++j) v.number[j] = float_of(values[static_cast<std::size_t>(j)], v.text[j]);
                    break;
                }
                case driver::PyValue::count:
                    v.count = count_of(value, v.text[0]);
                    break;
                case driver::PyValue::abscissae:
                    v.points = floats_of(value);
                    break;
                case driver::PyValue::text:
                    v.text[0] = text_of(value.ptr(), false);
                    break;
            }
            settings_.push_back({row, std::move(v)});
        }
    }

    // Sets them into the request, in order.  Returns -1, or the status of a
    // value the row refuses (said through diag).
    int apply(driver::Request& req, driver::Diagnostics& diag) const {
        for (const Setting& s : settings_) {
            driver::Value v = s.value;  // the row may take what it is given
            const int status = s.row->set(req, v, diag);
            if (status >= 0) return status;
        }
        return -1;
    }

private:
    struct Setting {
        const driver::Option* row;
        driver::Value value;
    };
    std::vector<Setting> settings_;
};

// ---------------------------------------------------------------------------
// The B-form as values

// A B-form from Python: order an int (not a bool) from 1 to kMaxOrder, the
// breakpoints and coefficients as numpy.asarray(v, dtype=float) flattened,
// their counts checked by driver::count_problem.  ValueError otherwise.
driver::BForm bform_of(py::handle order, py::handle breakpoints, py::handle coefficients) {
    const py::module_ numpy = py::module_::import("numpy");
    const bool integer = !PyBool_Check(order.ptr()) &&
                         (PyLong_Check(order.ptr()) || py::isinstance(order, numpy.attr("integer")));
    const std::string order_text = text_of(order.ptr(), true);
    long long k = 0;
    if (integer) {
        std::string ignored;
        k = count_of(order, ignored);
    }
    if (!integer || k < 1 || k > pp::kMaxOrder)
        throw py::value_error("order " + order_text + " is not an integer from 1 to " + std::to_string(pp::kMaxOrder));
    driver::BForm b;
    b.order = static_cast<int>(k);
    b.breakpoints = floats_of(breakpoints);
    b.coefficients = floats_of(coefficients);
    const std::string problem = driver::count_problem(k, order_text, b.breakpoints.size(), b.coefficients.size());
    if (!problem.empty()) throw py::value_error(problem);
    return b;
}

py::array_t<double> array_of(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// ---------------------------------------------------------------------------
// The summary dict

// The members of the summary whose strings are text.  Any other string
// "inf", "-inf" or "nan" is a number the JSON text could not write as one,
// and the dict has it as that float.
constexpr const char* kTextKeys[] = {"splinescan", "file", "kind", "how", "from", "signal", "halfheight_reason", "warnings"};

// The member names of the summaries as Python strings, made once (the
// summaries of a batch share them), with whether each is a text key.  Used
// with the GIL held.
class Names {
public:
    struct Name {
        py::object text;
        bool text_key;
    };
    const Name& operator()(std::string_view name) {
        auto it = names_.find(name);  // no string made to look a name up
        if (it == names_.end()) {
            bool text_key = false;
            for (const char* k : kTextKeys) text_key = text_key || name == k;
            PyObject* o = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
            if (o == nullptr) throw py::error_already_set();
            PyUnicode_InternInPlace(&o);
            it = names_.emplace(std::string(name), Name{py::reinterpret_steal<py::object>(o), text_key}).first;
        }
        return it->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Name, Hash, std::equal_to<>> names_;
};

// The summary as Python objects, built through the document builder: what
// json.loads made of its JSON text (output/summary.h's JsonText), with the
// strings "inf", "-inf" and "nan" outside the text keys as floats.  So a
// number whose shortest text has a point or an exponent is a float, any
// other an int; a negative zero is -0.0; a string is the text as UTF-8, a
// byte that is not part of a valid sequence as U+FFFD.  A member of an
// array takes the key of the member that holds the array.  With the GIL.
class PyDocument final : public output::Document {
public:
    explicit PyDocument(Names& names) : names_(names) {}

    py::object take() { return std::move(result_); }

    void begin_object() override { open(py::dict(), true); }
    void end_object() override { open_.pop_back(); }
    void begin_array() override { open(py::list(), false); }
    void end_array() override { open_.pop_back(); }
    void key(std::string_view name) override { key_ = &names_(name); }
    void number(double v) override { put(number_of(v)); }
    void integer(long long v) override { put(steal(PyLong_FromLongLong(v))); }
    void string(std::string_view s) override {
        if (!text_here() && (s == "inf" || s == "-inf" || s == "nan")) return put(number_of(s == "inf" ? HUGE_VAL : s == "-inf" ? -HUGE_VAL : NAN));
        const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const std::string valid = ascii ? std::string() : output::valid_utf8(s);
        const std::string_view text = ascii ? s : std::string_view(valid);
        put(steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict")));
    }
    void boolean(bool v) override { put(py::bool_(v)); }
    void null() override { put(py::none()); }

private:
    struct Open {
        py::object container;
        bool object;    // a dict, else a list
        bool text_key;  // a list: the key of the member that holds it is a text key
    };

    static py::object steal(PyObject* o) {
        if (o == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }

    // json.loads's number of JsonText's text of v.
    static py::object number_of(double v) {
        if (std::isnan(v)) return py::float_(std::numeric_limits<double>::quiet_NaN());
        if (!std::isfinite(v) || v != std::trunc(v) || (v == 0 && std::signbit(v))) return py::float_(v);
        char buf[numfmt::kShortestText];
        const char* end = numfmt::shortest(buf, v);
        if (std::find(static_cast<const char*>(buf), end, 'e') != end) return py::float_(v);
        if (std::fabs(v) < 9.2e18) return steal(PyLong_FromLongLong(static_cast<long long>(v)));
        *const_cast<char*>(end) = '\0';
        return steal(PyLong_FromString(buf, nullptr, 10));
    }

    bool text_here() const {
        if (open_.empty()) return false;
        const Open& top = open_.back();
        return top.object ? key_ != nullptr && key_->text_key : top.text_key;
    }

    void put(const py::object& v) {
        if (open_.empty()) {
            result_ = v;
            return;
        }
        const Open& top = open_.back();
        const int failed = top.object ? PyDict_SetItem(top.container.ptr(), key_->text.ptr(), v.ptr())
                                      : PyList_Append(top.container.ptr(), v.ptr());
        if (failed != 0) throw py::error_already_set();
    }

    void open(py::object container, bool object) {
        const bool text_key = text_here();
        put(container);
        open_.push_back({std::move(container), object, text_key});
    }

    Names& names_;
    const Names::Name* key_ = nullptr;
    std::vector<Open> open_;
    py::object result_;
};

// ---------------------------------------------------------------------------
// A spline alone

// Reads and converts a spline from its input text (bytes) or its B-form
// (a BForm) as a run does, its messages naming it "the spline".  Returns
// (curve or None, status, standard error, texts of the warnings).
py::tuple make_curve(const py::object& spline) {
    driver::SplineSource src;
    src.name = "the spline";
    if (py::isinstance<py::bytes>(spline)) {
        src.from = driver::SplineSource::From::text;
        src.text = spline.cast<std::string>();
    } else if (py::isinstance<driver::BForm>(spline)) {
        src.from = driver::SplineSource::From::bform;
        src.bform = spline.cast<const driver::BForm&>();
    } else {
        throw py::type_error("make_curve: a spline is bytes (its input text) or a BForm");
    }
    std::unique_ptr<Curve> curve;
    int status;
    std::string err;
    std::vector<std::string> warnings;
    {
        py::gil_scoped_release nogil;
        driver::Diagnostics diag;
        diag.text = &err;
        pp::Store st;
        status = driver::load_spline(src, diag, st);
        if (status == 0) curve = std::make_unique<Curve>(std::move(st));
        warnings = std::move(diag.warnings);
    }
    if (status != 0) return py::make_tuple(py::none(), status, py::bytes(err), warnings);
    return py::make_tuple(py::cast(curve.release(), py::return_value_policy::take_ownership), status, py::bytes(err),
                          warnings);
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
// to_bform, whose rule is the only one.  What this gives is a B-form like
// any other, taken by the run by the rule of driver/bform.h.
bool clamped_bform(const std::vector<double>& t, const std::vector<double>& c, long long k, driver::BForm& form) {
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
    form.order = static_cast<int>(k) + 1;
    form.breakpoints.assign(t.begin() + k, t.begin() + n + 1);
    form.coefficients.assign(c.begin(), c.begin() + n);
    return true;
}


class Leftovers;

// One run of a batch: its spline and what the run gave.
struct BatchRun {
    driver::SplineSource spline;  // a file (From::path) or a B-form
    bool taken = true;            // false: a knot vector left to the Python code, not run

    int status = 0;
    std::string err;  // what the executable writes on standard error
    std::vector<std::string> warnings;
    std::unique_ptr<driver::Prepared> p;  // what the summary tells of the input and the grid
    std::unique_ptr<output::Memory> out;  // the report, the rows, the records
    std::exception_ptr failure;           // memory ran out around the run
    Leftovers* made_by = nullptr;         // the list of the thread that made the run
};

// One run: the keywords set into a request with the run's spline, prepared
// and run on a memory sink.  A spline file is opened first, as the command
// line opens the file it names before it checks the settings as a whole.
void run_one(const Keywords& keywords, BatchRun& r) {
    driver::Request req;
    driver::Diagnostics diag;
    diag.text = &r.err;
    r.p = std::make_unique<driver::Prepared>();
    r.out = std::make_unique<output::Memory>();
    int status = keywords.apply(req, diag);
    if (status < 0 && r.spline.from == driver::SplineSource::From::path) {
        if (req.spline.input.open(r.spline.path.c_str())) req.spline.from = driver::SplineSource::From::stream;
        else status = diag.fail(1, "%s: cannot open: %s", r.spline.path.c_str(), std::strerror(errno));
    } else {
        req.spline = std::move(r.spline);
    }
    if (status < 0) status = driver::prepare(req, diag, *r.p);
    if (status == 0) {
        output::Memory& out = *r.out;
        out.table = table_pool().take();
        out.keep_rows = !req.no_table;
        out.set_number(r.p->set.full_precision ? output::format_shortest : output::format_g);
        out.set_table_fields({r.p->set.shoulderson != 0, r.p->set.momentson != 0, r.p->set.meriton != 0});
        out.warn = [&diag](const std::string& text) { diag.warn("%s", text.c_str()); };
        status = driver::run(*r.p, out, diag);
        out.settle();
        out.warn = nullptr;
    }
    req.spline.input.close();
    // The B-form goes back to the run, to be freed with the list on the
    // thread that made it: freed here, its memory would go back to that
    // thread's arena under the arena's lock, which the thread that makes the
    // Python objects takes for every allocation of its own.
    if (r.spline.from != driver::SplineSource::From::path) r.spline.bform = std::move(req.spline.bform);
    r.status = status;
    r.warnings = std::move(diag.warnings);
    // Only what the summary tells is kept of the prepared run.
    r.p->st = pp::Store();
    std::vector<double>().swap(r.p->set.xtab);
}

// run_one on a run that is taken, keeping what it throws (memory that ran
// out) for the caller.
void run_caught(const Keywords& keywords, BatchRun& r) {
    if (!r.taken) return;
    try {
        run_one(keywords, r);
    } catch (...) {
        r.failure = std::current_exception();
    }
}

// How often a batch that waits for a run looks at Python's signals.
constexpr std::chrono::milliseconds kSignalLook{50};

// The run of one item of analyse_many's list: a str the path of a spline
// file (in the file system's encoding), a BForm, or a tuple (t, c, k) a
// spline in SciPy's form with t and c float64 arrays of one dimension
// (taken when clamped_bform takes it).  Its messages name the B-form
// "standard input", as the executable names a spline it reads there.
BatchRun batch_run_of(const py::handle& item) {
    BatchRun r;
    if (py::isinstance<py::str>(item)) {
        // The name's bytes as the system gives them (os.fsencode: a name that
        // is not UTF-8 comes back to its bytes); a null byte would cut it.
        PyObject* encoded = PyUnicode_EncodeFSDefault(item.ptr());
        if (encoded == nullptr) throw py::error_already_set();
        r.spline.from = driver::SplineSource::From::path;
        r.spline.path = py::reinterpret_steal<py::bytes>(encoded).cast<std::string>();
        if (r.spline.path.empty()) throw py::value_error("analyse_many: an empty path names no spline file");
        if (r.spline.path.find('\0') != std::string::npos) throw py::value_error("analyse_many: embedded null byte in a path");
        r.spline.name = r.spline.path;
    } else if (py::isinstance<driver::BForm>(item)) {
        r.spline.from = driver::SplineSource::From::bform;
        r.spline.bform = item.cast<const driver::BForm&>();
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
        r.spline.from = driver::SplineSource::From::bform;
        r.taken = clamped_bform(knots, coefs, k, r.spline.bform);
    } else {
        throw py::type_error("analyse_many: a spline is a str (its file), a BForm or a (t, c, k) tuple");
    }
    return r;
}

// The Python objects of a run that ended: None for a knot vector not taken,
// else (status, standard output, standard error, summary, table, Fourier
// rows), the texts decoded as UTF-8 with replacement characters; on status
// 0 the summary dict and the tables as rows of order + 1 and of 3, on any
// other status the summary None and the tables flat.  With the GIL.
py::object result_of(BatchRun& r, Names& names) {
    if (!r.taken) return py::none();
    output::Memory& out = *r.out;
    driver::Prepared& p = *r.p;
    py::object summary = py::none();
    py::array_t<double> table, fourier;
    if (r.status == 0) {
        p.what.version = driver::kVersion;
        PyDocument doc(names);
        output::build_summary(doc, p.what, p.set, &out.findings(), r.warnings, r.status);
        summary = doc.take();
        table = owned_rows(std::move(out.table), static_cast<std::size_t>(p.what.order) + 1);
        fourier = owned_rows(std::move(out.fourier), 3);
    } else {
        table = owned_array(std::move(out.table));
        fourier = owned_array(std::move(out.fourier));
    }
    py::tuple result = py::make_tuple(r.status, decoded(out.report), decoded(r.err), summary, table, fourier);
    return result;
}

// What is left of a run once its Python objects are made: its records,
// report and prepared input, made on the thread that ran it.  Freed there
// or on another worker, not on the thread that makes the Python objects:
// freeing memory of another thread's arena takes that arena's lock, and
// that thread, which alone makes the results, would spend about as long on
// the frees as on the results themselves.
void release(BatchRun& r) {
    r.out.reset();
    r.p.reset();
    std::string().swap(r.err);
    std::vector<std::string>().swap(r.warnings);
}

// The runs of one thread of a batch whose Python objects are made, waiting
// for that thread to release them: the thread that makes the objects adds
// each run as it is done, and the thread that made the run releases those
// waiting before each run it makes.  Released by the thread that made it, a
// run's memory goes back to that thread's own arena, with no lock that
// another thread holds.
class Leftovers {
public:
    void add(BatchRun& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(&r);
    }
    // Releases the runs waiting.
    void release_waiting() {
        std::vector<BatchRun*> taken;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) return;
            taken.swap(waiting_);
        }
        for (BatchRun* r : taken) release(*r);
    }

private:
    std::mutex mutex_;
    std::vector<BatchRun*> waiting_;
};

// The batches so far, to tell a thread's first run of a batch.
std::atomic<unsigned long long> batches{0};

// Runs the keywords on each spline of the list, on up to `threads` threads
// with the GIL released for the whole batch but while a run's results are
// made into Python objects.  Returns one entry per spline, in order (see
// result_of).
py::list analyse_many(const py::list& splines, const Keywords& keywords, int threads) {
    std::vector<BatchRun> runs;
    runs.reserve(py::len(splines));
    for (const py::handle& item : splines) runs.push_back(batch_run_of(item));
    Names names;
    // The runs go on threads - 1 workers and this thread (one run, or one
    // thread: this thread alone), handed out in order, and each is made into
    // Python objects (with the GIL), into its place of the list, as soon as
    // it has ended, whichever ended first, while the workers go on with the
    // next: a run that a busy processor holds up holds up no other.  What is
    // left of it is released by a worker before its next run (Leftovers),
    // and the runs still waiting at the end with the list.  Ctrl-C ends the
    // batch: the runs under way stop, no other begins, and
    // KeyboardInterrupt is raised (the workers are joined before interrupts
    // ends).  So does an exception a signal handler of the program's raises,
    // which is looked for after each run and every kSignalLook of waiting.
    py::list results(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) results[i] = py::none();
    Interrupts interrupts;
    const std::size_t threads_used = std::min<std::size_t>(runs.size(), static_cast<std::size_t>(std::max(threads, 1)));
    // One list a thread that makes runs: the workers and this thread.
    std::vector<Leftovers> leftovers(std::max<std::size_t>(threads_used, 1));
    std::atomic<std::size_t> lists_given{0};
    const unsigned long long batch = batches.fetch_add(1) + 1;
    auto work = [&runs, &keywords, &leftovers, &lists_given, batch](std::size_t i) {
        thread_local unsigned long long mine_of = 0;  // the batch whose list `mine` is
        thread_local Leftovers* mine = nullptr;
        if (mine_of != batch) {
            mine = &leftovers[lists_given.fetch_add(1) % leftovers.size()];
            mine_of = batch;
        }
        mine->release_waiting();
        BatchRun& r = runs[i];
        r.made_by = mine;
        run_caught(keywords, r);
    };
    bool stopped = false;
    std::exception_ptr failure;  // memory that ran out around a run, or the making of its Python objects
    auto signalled = [&] {
        if (!interrupts.stopped() && PyErr_CheckSignals() == 0) return false;
        Interrupts::stop();
        stopped = true;
        return true;
    };
    auto take = [&](std::size_t i) {
        BatchRun& r = runs[i];
        py::gil_scoped_acquire gil;
        if (signalled()) return false;
        try {
            if (r.failure) std::rethrow_exception(r.failure);
            results[i] = result_of(r, names);
            r.made_by->add(r);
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
        const int workers = static_cast<int>(std::max<std::size_t>(threads_used, 1) - 1);
        analysis::each_as_ended(runs.size(), workers, work, take, look, kSignalLook);
    }
    if (failure) std::rethrow_exception(failure);
    if (stopped) interrupts.raise_stopped();
    return results;
}

// The command line's option table (driver/options.h), one dict a row, for
// the route of the executable in the tests and for the documents: name,
// count and names of the values, the help lines, and the keyword with when
// it sets the option ("true", "false", "not None") and what its values
// become ("number", "count", "abscissae", "text"); None where a row has no
// keyword or no value.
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
          "keyword of analyse() with when it sets the option (written) and what its values become (value).");

    py::class_<driver::BForm>(m, "BForm", "A spline in B-form: order, breakpoints, coefficients, their counts checked.")
        .def(py::init(&bform_of), py::arg("order"), py::arg("breakpoints"), py::arg("coefficients"))
        .def_property_readonly("order", [](const driver::BForm& b) { return b.order; })
        .def_property_readonly("breakpoints", [](const driver::BForm& b) { return array_of(b.breakpoints); })
        .def_property_readonly("coefficients", [](const driver::BForm& b) { return array_of(b.coefficients); })
        .def("derivative", &driver::bform_derivative, "The B-form of S' (driver::bform_derivative).")
        .def("antiderivative", &driver::bform_antiderivative,
             "The B-form of the antiderivative that is 0 at the first breakpoint (driver::bform_antiderivative).");

    py::class_<Keywords>(m, "Keywords", "The keywords of analyse(), converted once for any number of runs.")
        .def(py::init<const py::dict&>(), py::arg("keywords"));

    m.def("analyse_many", &analyse_many, py::arg("splines"), py::arg("keywords"), py::arg("threads"),
          "Runs on many splines on a pool of threads: per spline None (a knot vector left to to_bform) or "
          "(status, stdout, stderr, summary, table, fourier).");
    m.def("make_curve", &make_curve, py::arg("spline"),
          "Reads and converts a spline from its input text or its BForm: (curve or None, status, stderr, warnings).");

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
        .def("derivative", &Curve::derivative, py::arg("nu"), py::return_value_policy::take_ownership)
        .def("antiderivative", &Curve::antiderivative, py::arg("nu"), py::return_value_policy::take_ownership)
        .def("zeros", &Curve::zeros, py::arg("nu"), py::arg("level"), py::arg("lo"), py::arg("hi"))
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
