// splinescan-plot: a picture (SVG) or a page (HTML) of a splinescan run,
// drawn from the files the run left in its folder.
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "plot/html.h"
#include "plot/output.h"
#include "plot/picture.h"
#include "plot/spline.h"

namespace {

// The default names and the list of kinds are plain text here, so a change to the defaults in main
// or to event_kinds() needs one here too.
constexpr const char* kUsage =
    "Usage: splinescan-plot [--json FILE] [DIR] [-o FILE.svg] [--html FILE.html] [--hide KINDS]\n"
    "                       [--data FILE] [--xrange A B] [--spline FILE]\n"
    "\n"
    "Draws the run of splinescan whose files are in DIR (default: the working\n"
    "directory) as an SVG picture: S(x) from DIR/evlres, every event of the\n"
    "summary as a marker, the level, background and half height as dashed\n"
    "lines, the FWHM as a bar, each peak numbered, and |F(f)| from DIR/evlfour\n"
    "when it has rows.  With --html, or an output name ending in .html, it\n"
    "writes one HTML page instead, which a browser opens from disk: the curve\n"
    "evaluated in the page from the spline's pp form at every zoom, the events,\n"
    "the peaks with their areas shaded and a table of them.\n"
    "A summary and tables that are not of one run (a later run in DIR without\n"
    "--json) are refused: the summary records the size and fingerprint of each.\n"
    "\n"
    "  --json FILE   the summary written by splinescan --json (default DIR/summary.json)\n"
    "  -o FILE, --output FILE\n"
    "                the picture to write (default DIR/evlplot.svg; a name ending\n"
    "                in .html gives the page); it is written beside FILE and\n"
    "                renamed over it when complete\n"
    "  --html FILE   the page to write (with -o as well, both are written)\n"
    "  --hide KINDS  draw no markers of these event kinds (a comma list of\n"
    "                crossing, maximum, minimum, inflection, half-width); the\n"
    "                page starts with them switched off\n"
    "  --data FILE   measured points to draw as dots under the curve: two numbers\n"
    "                per line, x and y (blank lines and lines starting with # skipped)\n"
    "  --xrange A B  draw x from A to B (A < B); the page opens there\n"
    "  --spline FILE the run's spline file, for the page (default: the file the\n"
    "                summary names, from the working directory, beside the summary\n"
    "                or in DIR); without it the page draws evlres and says why\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 written, 1 a file cannot be read or written, 2 bad input or\n"
    "command line.\n";

// An empty dir gives the bare name, which is then relative to the working directory. Both "run"
// and "run/" give "run/evlres".
std::string join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A word as a shell reads it back: as it is when it holds nothing the shell
// treats specially, otherwise in single quotes.
std::string shell_word(const std::string& s) {
    // An empty word is not plain: without quotes it would vanish from the command.
    bool plain = !s.empty();
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./-+=:,@%", c) != nullptr)) plain = false;
    if (plain) return s;
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // set and the quoting opened again: it's becomes 'it'\''s'.
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What to do when the summary is missing, as a command that works when typed.
std::string summary_hint(bool named, const std::string& json, bool have_dir, const std::string& dir) {
    // The hint follows what the user typed: a summary named with --json first, then a folder, then
    // neither.
    if (named) return "run splinescan with --json " + shell_word(json);
    if (have_dir)
        return "run splinescan with --output-dir " + shell_word(dir) +
               " --json summary.json, or name the summary with --json FILE";
    return "run splinescan with --json summary.json, or name the summary with --json FILE";
}

// What scan() collects. The have_ flags tell a given option from a default filled in later. spline
// has no flag: scan() refuses empty file names, so an empty string means it was not given.
struct Options {
    std::string dir, json, out, data, html, spline;
    bool have_dir = false, have_json = false, have_out = false, have_data = false, have_html = false;
    bool help = false;  // --help: the usage and nothing else
    std::set<std::string> hidden;
    std::optional<std::pair<double, double>> xrange;
};

// Compares without regard to case, so Plot.HTML names a page too.
bool ends_with_html(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".html";
}

// A number of --xrange: all of the text, finite.
bool xrange_number(const char* text, double& v) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    // Too large a number such as 1e999 comes back infinite and is refused by isfinite; 3x is
    // refused because end stops at the x. For a text without a number end stays at its start,
    // which is not the terminating zero.
    v = std::strtod(text, &end);
    return *end == '\0' && std::isfinite(v);
}

// Adds the kinds of a --hide list; returns the refusal, or "" when all are known.
std::string add_hidden(std::string_view list, std::set<std::string>& hidden) {
    // Goes through the list from comma to comma. "maximum,minimum" takes two passes; "maximum,"
    // has an empty second kind and is refused, as is an empty list. A repeated kind does no harm
    // in a set, and several --hide options add up.
    const auto& kinds = plot::event_kinds();
    std::string valid;
    for (const std::string& k : kinds) valid += (valid.empty() ? "" : ", ") + k;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::string kind(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        bool known = false;
        for (const std::string& k : kinds) known = known || k == kind;
        if (!known)
            return kind.empty() ? "--hide has an empty kind in '" + std::string(list) + "'; the kinds are " + valid
                                : "--hide: unknown event kind '" + kind + "'; the kinds are " + valid;
        hidden.insert(kind);
        if (comma == std::string_view::npos) return "";
        from = comma + 1;
    }
}

// "-help" is taken for --help, as before the options were read with getopt.
bool asks_for_help(int argc, char** argv) {
    // Runs before getopt, which would read -help as a row of short options. Values are stepped
    // over so that "-o -help" still names a file, and "--" ends the search. The form --json=FILE
    // matches none of the names and rightly skips nothing.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") return false;
        if (a == "-help") return true;
        if (a == "-o" || a == "--json" || a == "--output" || a == "--hide" || a == "--data" || a == "--html" ||
            a == "--spline")
            ++i;  // its value
        if (a == "--xrange") i += 2;
    }
    return false;
}

// Scans the command line; returns the refusal text, or "" when it is good.
std::string scan(int argc, char** argv, Options& o) {
    // The codes start above the range of a character, so they cannot meet 'o', ':' or '?' in the
    // switch. A new long option that takes a value also needs an entry in asks_for_help.
    enum { kJson = 1000, kHide, kData, kHelp, kHtml, kXrange, kSpline };
    static const option longs[] = {
        {"json", required_argument, nullptr, kJson},     {"output", required_argument, nullptr, 'o'},
        {"hide", required_argument, nullptr, kHide},     {"data", required_argument, nullptr, kData},
        {"html", required_argument, nullptr, kHtml},     {"xrange", required_argument, nullptr, kXrange},
        {"spline", required_argument, nullptr, kSpline}, {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    // getopt keeps its own messages to itself, as the refusals are returned as text and printed by
    // main.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading colon makes a missing value come back as ':' instead of '?', so the two get
        // different messages. GNU getopt by default moves words that are not options to the end,
        // so DIR may stand before or between the options.
        const int c = getopt_long(argc, argv, ":o:", longs, nullptr);
        if (c == -1) break;
        // The option as it was written, for messages.
        const std::string written = argv[optind - 1];
        const std::string name = written.rfind("--", 0) == 0 ? written.substr(0, written.find('=')) : "-o";
        switch (c) {
            case kHelp: o.help = true; return "";
            case ':':
                if (name == "--xrange") return "--xrange needs two numbers after it, A and B";
                return name + (name == "--hide" ? " needs a list of kinds after it" : " needs a file name after it");
            case '?':
                return "unknown option '" + (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : written) + "'";
            case kHide: {
                const std::string refusal = add_hidden(optarg, o.hidden);
                if (!refusal.empty()) return refusal;
                continue;
            }
            case kXrange: {
                // Two values: the option's own and the next word.
                const char* second = optind < argc ? argv[optind] : nullptr;
                // getopt hands over only one value, so B is read straight from argv. That also
                // lets B be negative: in "--xrange -5 -1" the -1 is not looked at as an option.
                double a = 0.0, b = 0.0;
                if (!xrange_number(optarg, a) || second == nullptr || !xrange_number(second, b))
                    return "--xrange needs two finite numbers A and B, not '" + std::string(optarg) +
                           (second != nullptr ? " " + std::string(second) : std::string()) + "'";
                // Steps over B; otherwise getopt would take it for an option or for the run
                // folder.
                ++optind;
                // Both are finite here, so this refuses A = B as well, which would leave a range
                // of no width.
                if (!(a < b)) return "--xrange " + std::string(optarg) + " " + second + ": A must be below B";
                o.xrange = std::make_pair(a, b);
                continue;
            }
            default: break;
        }
        // Only options with a file name get this far; the other cases have returned or gone on to
        // the next option. Each of these requires a value, so optarg is set.
        if (*optarg == '\0') return name + " needs a file name, not an empty text";
        if (c == kJson) o.json = optarg, o.have_json = true;
        if (c == 'o') o.out = optarg, o.have_out = true;
        if (c == kData) o.data = optarg, o.have_data = true;
        if (c == kHtml) o.html = optarg, o.have_html = true;
        if (c == kSpline) o.spline = optarg;
    }
    // What getopt left over can only be the run folder, and there is at most one.
    for (int i = optind; i < argc; ++i) {
        if (o.have_dir) return "two folders named ('" + o.dir + "' and '" + argv[i] + "'); name one run folder";
        o.dir = argv[i];
        o.have_dir = true;
    }
    // join() takes an empty folder for the working directory, so an empty DIR, say from an unset
    // shell variable, would silently draw another run.
    if (o.have_dir && o.dir.empty()) return "the folder name is empty";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // With the signal ignored, writing to a closed pipe fails with an error that can be reported,
    // instead of ending the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    // Command line errors end here with status 2; failures with the files come as a Failure and
    // carry their own status.
    auto refuse = [&](const std::string& what) {
        std::fprintf(stderr, "splinescan-plot: %s; see splinescan-plot --help\n", what.c_str());
        return 2;
    };
    auto help = [] {
        std::fputs(kUsage, stdout);
        // stdout is buffered, so a full disk may show only at the flush; --help then returns 1.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    };
    if (asks_for_help(argc, argv)) return help();
    Options o;
    if (const std::string refusal = scan(argc, argv, o); !refusal.empty()) return refuse(refusal);
    if (o.help) return help();

    const std::string folder = o.have_dir ? o.dir : "";
    if (!o.have_json) o.json = join(folder, "summary.json");
    // -o NAME.html is the page; --html alone writes no SVG picture.
    std::string svg_out, page_out = o.html;
    // Four cases: "-o a.svg" writes the picture, "-o a.html" or "--html a.html" the page, "-o
    // a.svg --html b.html" both, and neither option gives evlplot.svg in the run folder. An empty
    // svg_out or page_out below means that this output is not wanted.
    if (o.have_out && ends_with_html(o.out)) {
        if (o.have_html) return refuse("two pages named ('" + o.out + "' and '" + o.html + "'); name one");
        page_out = o.out;
    } else if (o.have_out || !o.have_html) {
        svg_out = o.have_out ? o.out : join(folder, "evlplot.svg");
    }

    try {
        plot::PictureInput in;
        in.summary_path = o.json;
        in.hidden = o.hidden;
        const std::string evlres = join(folder, "evlres"), evlfour = join(folder, "evlfour");
        in.xrange = o.xrange;
        // Nothing is read or written before the picture is known not to be one of its inputs.
        std::vector<std::string> inputs = {evlres, o.json, evlfour};
        if (o.have_data) inputs.push_back(o.data);
        if (!o.spline.empty()) inputs.push_back(o.spline);
        if (!svg_out.empty()) plot::refuse_output_among_inputs(svg_out, inputs);
        if (!page_out.empty()) plot::refuse_output_among_inputs(page_out, inputs);
        // The two outputs must differ as well, or the picture, written second, would replace the
        // page.
        if (!svg_out.empty() && !page_out.empty()) plot::refuse_output_among_inputs(page_out, {svg_out});

        const std::string hint = summary_hint(o.have_json, o.json, o.have_dir, o.dir);
        try {
            in.evlres = plot::survey_table(evlres, plot::TableKind::Evlres, true);
        } catch (const plot::Failure& missing) {
            // A summary whose run wrote no evlres (--no-table) says why there is none.
            if (missing.status != 2 || access(evlres.c_str(), F_OK) == 0 || access(o.json.c_str(), F_OK) != 0) throw;
            // If the summary explains the missing table, this call throws that reason. If it
            // returns, the bare throw below passes on the first failure unchanged.
            plot::check_table_of_run(plot::read_summary(o.json, hint), o.json, "evlres", evlres);
            throw;
        }
        in.summary = plot::read_summary(o.json, hint);
        // The summary and the tables must be of one run: a run without --json
        // in the same folder leaves the summary of an earlier one.
        plot::check_table_of_run(in.summary, o.json, "evlres", evlres);
        // Checked before its rows are surveyed, so a table of another run is refused first.
        plot::check_table_of_run(in.summary, o.json, "evlfour", evlfour);
        in.evlfour = plot::survey_table(evlfour, plot::TableKind::Evlfour, false);
        // A run may have no Fourier table, so its absence is an error only when the summary counts
        // rows for it.
        if (!in.evlfour.present && in.summary.fourier_rows && *in.summary.fourier_rows > 0)
            throw plot::Failure{2, o.json + " reports a Fourier table of " + std::to_string(*in.summary.fourier_rows) +
                                       " rows, but " + evlfour + " does not exist; run splinescan again in that folder"};
        if (o.have_data) in.data = plot::survey_table(o.data, plot::TableKind::Data, true);

        if (!page_out.empty()) {
            // The summary names the spline file relative to where the run was made.
            const plot::RunSpline spline = plot::read_run_spline(in.summary, o.spline, o.json, folder, in.evlres);
            // A warning, not a failure: the page is still written and the exit status stays 0.
            if (!spline.pp && o.spline.empty())
                std::fprintf(stderr, "splinescan-plot: warning: %s; the page draws evlres instead\n", spline.why_not.c_str());
            // PageInput holds plain pointers; in and spline both outlive the write_output call
            // that uses them.
            const plot::PageInput page{&in, &spline};
            plot::write_output(page_out, [&](std::FILE* fp) { plot::write_page(fp, page); });
        }
        // Comes after the page, so a Failure there ends the run before the picture is begun.
        if (!svg_out.empty()) plot::write_output(svg_out, [&](std::FILE* fp) { plot::write_picture(fp, in); });
    } catch (const plot::Failure& f) {
        std::fprintf(stderr, "splinescan-plot: %s\n", f.message.c_str());
        return f.status;
    } catch (const std::bad_alloc&) {
        // The text is fixed, so no string has to be built when memory has run out.
        std::fprintf(stderr, "splinescan-plot: out of memory\n");
        return 1;
    }
    return 0;
}
