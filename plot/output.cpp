/*
 * Writes the picture through output::ReplacedFile: write_output creates it, lets body fill its
 * stream, then finishes it with true, or with false after an exception. Meanwhile TempGuard has
 * SIGINT, SIGTERM and SIGHUP remove the pending temporary file.
 */
#include "plot/output.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "output/files.h"
#include "plot/summary.h"

namespace plot {

namespace {

[[noreturn]] void cannot_write(const std::string& out, int e) {
    throw Failure{1, "cannot write " + out + ": " + std::strerror(e != 0 ? e : EIO) + "; choose another file with -o"};
}

// The signal stays blocked while its handler runs, so raise takes effect on return; with the
// default action restored, the process then ends by that very signal.
extern "C" void remove_temp_and_die(int sig) {
    output::remove_pending_temporary();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Installs the clean-up of the temporary file for the signals that end a
// run, for as long as it lives.
class TempGuard {
public:
    TempGuard() {
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
    }
    ~TempGuard() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3];
};

}  // namespace

void refuse_output_among_inputs(const std::string& out, const std::vector<std::string>& inputs) {
    const output::Target target = output::target_of(out);
    for (const std::string& in : inputs) {
        if (output::same_file(output::target_of(in), target, false))
            throw Failure{2, "the picture " + out + " would be written over " + in +
                                 ", which it is drawn from; name another file with -o"};
    }
}

void write_output(const std::string& out, const std::function<void(std::FILE*)>& body) {
    // Declared before file and so destroyed after it: the handlers stay in place until the file
    // object is gone.
    const TempGuard guard;
    output::ReplacedFile file;
    if (!file.create(out, true)) cannot_write(out, errno);
    try {
        body(file.fp());
    } catch (...) {
        file.finish(false);
        throw;
    }
    // Cleared so that an errno left over from body is not reported as the reason; cannot_write
    // turns a zero into EIO.
    errno = 0;
    if (!file.finish(true)) cannot_write(out, errno);
}

}  // namespace plot
