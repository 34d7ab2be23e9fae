// splinescan-plot: a picture (SVG) of a splinescan run, drawn from the files
// the run left in its folder.
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plot/output.h"
#include "plot/picture.h"

namespace {

constexpr const char* kUsage =
    "Usage: splinescan-plot [--json FILE] [DIR] [-o FILE.svg] [--hide KINDS] [--data FILE]\n"
    "\n"
    "Draws the run of splinescan whose files are in DIR (default: the working\n"
    "directory) as an SVG picture: S(x) from DIR/evlres, every event of the\n"
    "summary as a marker, the level, background and half height as dashed\n"
    "lines, the FWHM as a bar, and |F(f)| from DIR/evlfour when it has rows.\n"
    "\n"
    "  --json FILE   the summary written by splinescan --json (default DIR/summary.json)\n"
    "  -o FILE.svg, --output FILE.svg\n"
    "                the picture to write (default DIR/evlplot.svg); it is written\n"
    "                beside FILE.svg and renamed over it when complete\n"
    "  --hide KINDS  draw no markers of these event kinds (a comma list of\n"
    "                crossing, maximum, minimum, inflection, half-width)\n"
    "  --data FILE   measured points to draw as dots under the curve: two numbers\n"
    "                per line, x and y (blank lines and lines starting with # skipped)\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 written, 1 a file cannot be read or written, 2 bad input or\n"
    "command line.\n";

std::string join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A word as a shell reads it back: as it is when it holds nothing the shell
// treats specially, otherwise in single quotes.
std::string shell_word(const std::string& s) {
    bool plain = !s.empty();
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./-+=:,@%", c) != nullptr)) plain = false;
    if (plain) return s;
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What to do when the summary is missing, as a command that works when typed.
std::string summary_hint(bool named, const std::string& json, bool have_dir, const std::string& dir) {
    if (named) return "run splinescan with --json " + shell_word(json);
    if (have_dir)
        return "run splinescan with --output-dir " + shell_word(dir) +
               " --json summary.json, or name the summary with --json FILE";
    return "run splinescan with --json summary.json, or name the summary with --json FILE";
}

struct Options {
    std::string dir, json, out, data;
    bool have_dir = false, have_json = false, have_out = false, have_data = false;
    bool help = false;  // --help: the usage and nothing else
    std::set<std::string> hidden;
};

// Adds the kinds of a --hide list; returns the refusal, or "" when all are known.
std::string add_hidden(std::string_view list, std::set<std::string>& hidden) {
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
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") return false;
        if (a == "-help") return true;
        if (a == "-o" || a == "--json" || a == "--output" || a == "--hide" || a == "--data") ++i;  // its value
    }
    return false;
}

// Scans the command line; returns the refusal text, or "" when it is good.
std::string scan(int argc, char** argv, Options& o) {
    enum { kJson = 1000, kHide, kData, kHelp };
    static const option longs[] = {
        {"json", required_argument, nullptr, kJson}, {"output", required_argument, nullptr, 'o'},
        {"hide", required_argument, nullptr, kHide}, {"data", required_argument, nullptr, kData},
        {"help", no_argument, nullptr, kHelp},       {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":o:", longs, nullptr);
        if (c == -1) break;
        // The option as it was written, for messages.
        const std::string written = argv[optind - 1];
        const std::string name = written.rfind("--", 0) == 0 ? written.substr(0, written.find('=')) : "-o";
        switch (c) {
            case kHelp: o.help = true; return "";
            case ':': return name + (name == "--hide" ? " needs a list of kinds after it" : " needs a file name after it");
            case '?':
                return "unknown option '" + (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : written) + "'";
            case kHide: {
                const std::string refusal = add_hidden(optarg, o.hidden);
                if (!refusal.empty()) return refusal;
                continue;
            }
            default: break;
        }
        if (*optarg == '\0') return name + " needs a file name, not an empty text";
        if (c == kJson) o.json = optarg, o.have_json = true;
        if (c == 'o') o.out = optarg, o.have_out = true;
        if (c == kData) o.data = optarg, o.have_data = true;
    }
    for (int i = optind; i < argc; ++i) {
        if (o.have_dir) return "two folders named ('" + o.dir + "' and '" + argv[i] + "'); name one run folder";
        o.dir = argv[i];
        o.have_dir = true;
    }
    if (o.have_dir && o.dir.empty()) return "the folder name is empty";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    auto refuse = [&](const std::string& what) {
        std::fprintf(stderr, "splinescan-plot: %s; see splinescan-plot --help\n", what.c_str());
        return 2;
    };
    auto help = [] {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    };
    if (asks_for_help(argc, argv)) return help();
    Options o;
    if (const std::string refusal = scan(argc, argv, o); !refusal.empty()) return refuse(refusal);
    if (o.help) return help();

    const std::string folder = o.have_dir ? o.dir : "";
    if (!o.have_json) o.json = join(folder, "summary.json");
    if (!o.have_out) o.out = join(folder, "evlplot.svg");

    try {
        plot::PictureInput in;
        in.summary_path = o.json;
        in.hidden = o.hidden;
        const std::string evlres = join(folder, "evlres"), evlfour = join(folder, "evlfour");
        // Nothing is read or written before the picture is known not to be one of its inputs.
        std::vector<std::string> inputs = {evlres, o.json, evlfour};
        if (o.have_data) inputs.push_back(o.data);
        plot::refuse_output_among_inputs(o.out, inputs);

        const std::string hint = summary_hint(o.have_json, o.json, o.have_dir, o.dir);
        try {
            in.evlres = plot::survey_table(evlres, plot::TableKind::Evlres, true);
        } catch (const plot::Failure& missing) {
            // A summary whose run wrote no evlres (--no-table) says why there is none.
            if (missing.status != 2 || access(evlres.c_str(), F_OK) == 0 || access(o.json.c_str(), F_OK) != 0) throw;
            plot::check_table_of_run(plot::read_summary(o.json, hint), o.json, "evlres", evlres);
            throw;
        }
        in.summary = plot::read_summary(o.json, hint);
        // The summary and the tables must be of one run: a run without --json
        // in the same folder leaves the summary of an earlier one.
        plot::check_table_of_run(in.summary, o.json, "evlres", evlres);
        plot::check_table_of_run(in.summary, o.json, "evlfour", evlfour);
        in.evlfour = plot::survey_table(evlfour, plot::TableKind::Evlfour, false);
        if (!in.evlfour.present && in.summary.fourier_rows && *in.summary.fourier_rows > 0)
            throw plot::Failure{2, o.json + " reports a Fourier table of " + std::to_string(*in.summary.fourier_rows) +
                                       " rows, but " + evlfour + " does not exist; run splinescan again in that folder"};
        if (o.have_data) in.data = plot::survey_table(o.data, plot::TableKind::Data, true);

        plot::write_output(o.out, [&](std::FILE* fp) { plot::write_picture(fp, in); });
    } catch (const plot::Failure& f) {
        std::fprintf(stderr, "splinescan-plot: %s\n", f.message.c_str());
        return f.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "splinescan-plot: out of memory\n");
        return 1;
    }
    return 0;
}
