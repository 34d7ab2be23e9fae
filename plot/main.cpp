// splinescan-plot: a picture (SVG) of a splinescan run, drawn from the files
// the run left in its folder.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "plot/picture.h"

namespace {

constexpr const char* kUsage =
    "Usage: splinescan-plot [--json FILE] [DIR] [-o FILE.svg]\n"
    "\n"
    "Draws the run of splinescan whose files are in DIR (default: the working\n"
    "directory) as an SVG picture: S(x) from DIR/evlres, every event of the\n"
    "summary as a marker, the level, background and half height as dashed\n"
    "lines, the FWHM as a bar, and |F(f)| from DIR/evlfour when it has rows.\n"
    "\n"
    "  --json FILE   the summary written by splinescan --json (default DIR/summary.json)\n"
    "  -o FILE.svg   the picture to write (default DIR/evlplot.svg)\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 written, 1 a file cannot be read or written, 2 bad input or\n"
    "command line.\n";

std::string join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::FILE* err = stderr;
    auto refuse = [&](const std::string& what) {
        std::fprintf(err, "splinescan-plot: %s; see splinescan-plot --help\n", what.c_str());
        return 2;
    };

    std::string dir, json, out;
    bool have_dir = false, have_json = false, have_out = false, options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!options_done && (a == "--help" || a == "-help")) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        std::string* value = nullptr;
        bool* seen = nullptr;
        std::string_view given;
        std::string_view name = a;
        if (!options_done && (a == "--json" || a.rfind("--json=", 0) == 0)) {
            value = &json;
            seen = &have_json;
            name = "--json";
        } else if (!options_done && (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0)) {
            value = &out;
            seen = &have_out;
            name = a == "-o" ? "-o" : "--output";
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            return refuse("unknown option '" + std::string(a) + "'");
        } else {
            if (have_dir)
                return refuse("two folders named ('" + dir + "' and '" + std::string(a) + "'); name one run folder");
            dir = a;
            have_dir = true;
            continue;
        }
        if (const auto eq = a.find('='); eq != std::string_view::npos && a[1] == '-') {
            given = a.substr(eq + 1);
        } else {
            if (i + 1 >= argc) return refuse(std::string(name) + " needs a file name after it");
            given = argv[++i];
        }
        if (given.empty()) return refuse(std::string(name) + " needs a file name, not an empty text");
        *value = given;
        *seen = true;
    }
    if (have_dir && dir.empty()) return refuse("the folder name is empty");

    const std::string folder = have_dir ? dir : "";
    if (!have_json) json = join(folder, "summary.json");
    if (!have_out) out = join(folder, "evlplot.svg");

    try {
        plot::PictureInput in;
        in.summary_path = json;
        in.evlres = plot::survey_table(join(folder, "evlres"), plot::TableKind::Evlres, true);
        in.summary = plot::read_summary(json);
        in.evlfour = plot::survey_table(join(folder, "evlfour"), plot::TableKind::Evlfour, false);
        if (!in.evlfour.present && in.summary.fourier_rows && *in.summary.fourier_rows > 0)
            throw plot::Failure{2, json + " reports a Fourier table of " + std::to_string(*in.summary.fourier_rows) +
                                       " rows, but " + join(folder, "evlfour") +
                                       " does not exist; run splinescan again in that folder"};

        std::FILE* fp = std::fopen(out.c_str(), "w");
        if (fp == nullptr)
            throw plot::Failure{1, "cannot write " + out + ": " + std::strerror(errno) + "; choose another file with -o"};
        try {
            plot::write_picture(fp, in);
        } catch (...) {
            std::fclose(fp);
            std::remove(out.c_str());
            throw;
        }
        errno = 0;
        const bool failed = std::ferror(fp) != 0;
        int e = errno;
        if (std::fclose(fp) != 0 && e == 0) e = errno;
        if (failed || e != 0) {
            std::remove(out.c_str());
            throw plot::Failure{1, "cannot write " + out + ": " + std::strerror(e != 0 ? e : EIO) +
                                       "; choose another file with -o"};
        }
    } catch (const plot::Failure& f) {
        std::fprintf(err, "splinescan-plot: %s\n", f.message.c_str());
        return f.status;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "splinescan-plot: out of memory\n");
        return 1;
    }
    return 0;
}
