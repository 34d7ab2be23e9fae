// The run sequence: scan the command line, create the outputs, read the
// spline, fix the grid, convert to pp form, run the passes, close.
#include <cerrno>
#include <cstring>
#include <utility>

#include "analysis/analysis.h"
#include "driver/driver.h"
#include "driver/input.h"
#include "pp/pp.h"

namespace driver {

namespace {

// The output files, created in this order; one that cannot be created is
// reported and what is meant for it is dropped.
void create_outputs(analysis::Outputs& out) {
    const std::pair<analysis::Sink*, const char*> files[] = {
        {&out.evlres, "evlres"}, {&out.evlsum, "evlsum"}, {&out.evlfour, "evlfour"}};
    for (const auto& [file, name] : files)
        if (!file->create(name)) out.console.write("\n....Cannot open writefile....\n");
}

// The grid from the range and the step: q = (xmax - xmin)/dx + 1 points when
// 1 <= q < 2^31, none otherwise (q not a number included).
void fix_grid(analysis::Settings& set) {
    const double q = (set.xmax - set.xmin) / set.dx + 1.0;
    set.len = (q >= 1.0 && q < 2147483648.0) ? static_cast<int>(q) : 0;
}

// A spline whose breakpoints all coincide has no piece: refuse it when
// anything needs a value of it.
int refuse_pieceless(const pp::Store& st, const analysis::Settings& set, const Input& fpr, std::FILE* err) {
    const char* need = set.len >= 1 ? "the grid" : set.areaon ? "the area" : (set.fouron && set.fmax >= set.fmin) ? "the Fourier table" : nullptr;
    if (st.l >= 1 || need == nullptr) return 0;
    std::fprintf(err, "splinescan: %s: all breakpoints are equal (%g), so the spline has no piece and no value for %s; give breakpoints that span a range\n",
                 fpr.name.c_str(), st.brek[1], need);
    return 2;
}

// Closes the streams in the fixed order and reports every output that failed.
int close_all(Inputs& in, analysis::Outputs& out, std::FILE* err, int status) {
    in.fpx.close();
    in.fpr.close();
    bool failed = false;
    for (analysis::Sink* sink : {&out.evlsum, &out.evlres, &out.evlfour, &out.console}) {
        if (sink->close()) continue;
        failed = true;
        std::fprintf(err, "splinescan: cannot write %s: %s\n", sink->name().c_str(),
                     sink->error() != 0 ? std::strerror(sink->error()) : "write error");
    }
    std::fflush(err);
    return status == 0 && failed ? 1 : status;
}

}  // namespace

int run(int argc, char** argv, std::FILE* in_stream, std::FILE* out_stream, std::FILE* err) {
    pp::Store st;
    analysis::Settings set;
    analysis::Outputs out;
    Inputs in;
    Diagnostics diag;
    diag.err = err;
    in.fpr.fp = in_stream;
    in.fpr.name = "standard input";
    out.console.attach(out_stream, "standard output");

    int status = scan_command_line(argc, argv, set, in, out.console, err);
    if (status >= 0) return close_all(in, out, err, status);

    create_outputs(out);
    status = read_spline(in.fpr, st, set, diag);
    if (status != 0) return close_all(in, out, err, status);

    if (!set.xgiven) {  // the breakpoint range cut into 2000 steps
        set.xmin = st.brek[1];
        set.xmax = st.brek[st.l + 1];
        set.dx = (set.xmax - set.xmin) / 2000.0;
    }
    if (set.xfile) status = read_abscissae(in.fpx, set, diag);
    else fix_grid(set);
    if (status != 0) return close_all(in, out, err, status);

    std::vector<double> knots;
    pp::WorkTable worktab = {};
    pp::l2knts(st, knots);
    pp::bsplpp(st, knots, worktab);
    status = refuse_pieceless(st, set, in.fpr, err);
    if (status != 0) return close_all(in, out, err, status);

    set.fzero = set.fstep * 1e-6;
    analysis::Analysis an{st, set, out, {}, {}, {}};
    analysis::passes(an);
    return close_all(in, out, err, 0);
}

}  // namespace driver
