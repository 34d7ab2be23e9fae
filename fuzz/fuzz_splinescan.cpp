// libFuzzer target: the whole run of splinescan, in-process, on arbitrary bytes.
//
// Input layout: the first line holds the command-line arguments, separated by
// blanks (at most 24); the rest, up to an optional form feed, is written to
// the file "spl" and is also standard input; what follows the form feed is
// written to the file "xs".  Arguments cannot name a path outside the scratch
// directory ('/' becomes '_').  Every run starts with --threads 2, so that
// the rows go through the threads (a later --threads wins; more than four is
// skipped).  Runs whose grid or Fourier table would hold
// more than 20000 points are skipped: they are slow, not wrong.  So are
// splines that declare more than 100000 pieces: under the fuzzer's
// instrumentation every declared piece costs about 150 ns even when the input
// holds none of them (0.3 s at the accepted maximum, against 75 ms for the
// tool itself), enough to trip the one-second limit on a loaded machine.
// Large piece counts are tested by the whole-run tests.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

constexpr double kMaxPoints = 20000;

bool too_large(const std::vector<std::string>& args) {
    // Threads cost their start, not a finding: at most four.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--threads", 0) != 0) continue;
        const std::string value = a.size() > 9 && a[9] == '=' ? a.substr(10) : i + 1 < args.size() ? args[i + 1] : "";
        if (std::strtol(value.c_str(), nullptr, 10) > 4) return true;
    }
    for (std::size_t i = 1; i + 3 < args.size(); ++i) {  // a flag and its three values
        if (args[i].size() < 2 || args[i][0] != '-') continue;
        const char flag = args[i][1];
        if (flag != 'x' && flag != 'F') continue;
        const double a = std::strtod(args[i + 1].c_str(), nullptr);
        const double b = std::strtod(args[i + 2].c_str(), nullptr);
        const double d = std::strtod(args[i + 3].c_str(), nullptr);
        const double q = (b - a) / d;
        if (!(q < kMaxPoints)) {
            if (flag == 'x' && !(q >= 0)) continue;  // no grid point at all
            if (flag == 'F' && !(b >= a)) continue;   // no row at all
            return true;
        }
    }
    return false;
}

void write(const char* name, const std::string& text) {
    if (std::FILE* f = std::fopen(name, "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

namespace {

char scratch[] = "/tmp/splinescan-fuzz-XXXXXX";

void remove_scratch() {
    for (const char* name : {"spl", "xs", "evlres", "evlsum", "evlfour"}) unlink(name);
    rmdir(scratch);  // fails, harmlessly, when a run left other files there
}

}  // namespace

// Every run works in one scratch directory, removed at exit.  libFuzzer has
// read its corpus paths before this, so they may be relative.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) std::abort();
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string line = input.substr(0, eol);
    const std::string rest = eol == std::string::npos ? "" : input.substr(eol + 1);
    const std::size_t ff = rest.find('\f');
    const std::string spline = rest.substr(0, ff);
    const std::string abscissae = ff == std::string::npos ? "" : rest.substr(ff + 1);
    write("spl", spline);
    write("xs", abscissae);

    std::vector<std::string> args = {"splinescan", "--threads", "2"};  // a later --threads wins
    std::string word;
    for (char c : line + ' ') {
        if (c == ' ') {
            if (!word.empty()) args.push_back(word);
            word.clear();
        } else {
            word += c == '/' || c == '\0' ? '_' : c;
        }
    }
    if (args.size() > 27 || too_large(args)) return 0;
    for (const std::string& file : {spline, abscissae}) {  // either may be read as the spline
        int k = 0, l = 0;
        if (std::sscanf(file.c_str(), "%d %d", &k, &l) == 2 && l > 100000) return 0;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::FILE* in = std::fopen("spl", "r");
    std::FILE* out = std::fopen("/dev/null", "w");
    std::FILE* err = std::fopen("/dev/null", "w");
    if (in != nullptr && out != nullptr && err != nullptr) driver::run(static_cast<int>(args.size()), argv.data(), in, out, err);
    for (std::FILE* f : {in, out, err})
        if (f != nullptr) std::fclose(f);
    return 0;
}
