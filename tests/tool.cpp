/*
 * Runs the splinescan executable as a child process for a test and collects what it did. run()
 * lays out a fresh numbered directory under one root per test process, forks, redirects the
 * child's three standard streams and executes the tool there. The parent then drains the pipe,
 * types at the terminal or sends signals as the options ask, waits, and fills a Result. Static
 * state in run() ties calls together: each call deletes the directory of the one before unless
 * SPLINESCAN_KEEP is set, so a Result's files must be read before the next call, and calls must
 * not overlap.
 */
#include "tool.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tool {

// A file that cannot be opened yields an empty string, so callers can poll for a file that does
// not exist yet.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent folders are created first, so a name such as "a/b.txt" works; a bare file name has no
// parent to create. An existing file is replaced.
void write_file(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string Result::file(const std::string& name) const { return read_file(dir / name); }

namespace {

// The folder of the runs of this test process, removed with all it holds
// when the process ends (kept with SPLINESCAN_KEEP): a run of a long pass
// leaves gigabytes of rows there.
class ScratchRoot {
public:
    ScratchRoot() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array rather
        // than a pointer to a literal.
        char tmpl[] = "/tmp/splinescan-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchRoot() {
        if (std::getenv("SPLINESCAN_KEEP") != nullptr) return;
        // The error_code overload reports failure without throwing, which matters because an
        // exception leaving a destructor ends the process.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

fs::path scratch_root() {
    // Created on the first call and destroyed at normal process exit, which is what triggers the
    // cleanup.
    static const ScratchRoot root;
    return root.path();
}

}  // namespace

Result run(const std::vector<std::string>& args, const Options& options) {
    const std::string& stdout_path = options.stdout_path;
    static int counter = 0;
    static fs::path previous;
    if (!previous.empty() && std::getenv("SPLINESCAN_KEEP") == nullptr) fs::remove_all(previous);
    else if (!previous.empty()) std::fprintf(stderr, "kept %s\n", previous.c_str());
    Result r;
    r.dir = scratch_root() / ("run" + std::to_string(++counter));
    fs::create_directories(r.dir);
    previous = r.dir;
    // The order matters: files are written over the seed's copies, and modes come last because a
    // file made read-only earlier could no longer be written.
    if (!options.seed.empty()) fs::copy(options.seed, r.dir, fs::copy_options::recursive);
    for (const auto& [name, contents] : options.files) write_file(r.dir / name, contents);
    for (const auto& [name, target] : options.links) fs::create_symlink(target, r.dir / name);
    for (const auto& [name, mode] : options.modes) fs::permissions(r.dir / name, mode);
    int pipe_fds[2] = {-1, -1};
    // Closing the read end before the fork leaves the child's standard output with no reader from
    // its very first write.
    if (options.stdout_closed_pipe && pipe(pipe_fds) == 0) close(pipe_fds[0]);
    if (options.stdout_pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    // The stream files live outside r.dir, so the run and the scans of its directory do not see
    // them.
    const fs::path io = scratch_root() / ("io" + std::to_string(counter));
    fs::create_directories(io);
    write_file(io / "stdin", options.stdin_text);

    int lock_fd = -1;
    if (options.lock_dir) {
        // A flock belongs to this particular open of the directory, so a run that opens the
        // directory itself conflicts with it. It is held until after the wait.
        lock_fd = open(r.dir.c_str(), O_RDONLY | O_DIRECTORY);
        flock(lock_fd, LOCK_EX);
    }
    int terminal = -1, terminal_child = -1;
    if (options.stdin_terminal && openpty(&terminal, &terminal_child, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");

    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips static destructors, so a failing child does not delete the scratch root its
        // parent still uses. A status of 127 can therefore mean that the tool never started.
        if (chdir(r.dir.c_str()) != 0) _exit(127);
        if (options.address_space_kb > 0) {
            // Set in the child only, so the test process keeps its own limit. The option is in
            // units of 1024 bytes: 2048 gives 2097152 bytes.
            const rlimit limit = {static_cast<rlim_t>(options.address_space_kb) * 1024, static_cast<rlim_t>(options.address_space_kb) * 1024};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        int in = options.stdin_terminal ? terminal_child : open((io / "stdin").c_str(), O_RDONLY);
        // This opens after the chdir, so a relative stdout_path is resolved inside the scratch
        // directory.
        int out = options.stdout_closed_pipe || options.stdout_pipe ? pipe_fds[1]
                                             : open(stdout_path.empty() ? (io / "stdout").c_str() : stdout_path.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        std::string exe = SPLINESCAN_EXE;
        argv.push_back(exe.data());
        // execv takes non-const pointers, so the arguments are copied. argv points into these
        // strings, which must stay unchanged until the call.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see the end of
    // the pipe.
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (options.stdout_pipe) {
        // Read to the end while the run writes, then see how large the pipe became.
        char buf[65536];
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        // The size is queried while the read end is still open, and so includes any resizing done
        // by the run.
        r.stdout_pipe_size = fcntl(pipe_fds[0], F_GETPIPE_SZ);
        close(pipe_fds[0]);
    }
    if (options.stdin_terminal) {
        close(terminal_child);
        // Ctrl-D ends the input only at the start of a line, so stdin_text has to be empty or end
        // in a newline; otherwise it merely hands over the unfinished line.
        const std::string typed = options.stdin_text + "\x04";  // Ctrl-D ends the input of a terminal
        if (write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            throw std::runtime_error("writing to the terminal failed");
    }
    if (options.signal != 0) {
        if (!options.signal_when_evlsum_has.empty()) {
            // At least 60000 sleeps of 1 ms make up the 60 s. When the text never appears, the
            // signal is sent all the same.
            for (int waited = 0; waited < 60000; ++waited) {
                if (read_file(r.dir / "evlsum").find(options.signal_when_evlsum_has) != std::string::npos) break;
                usleep(1000);
            }
        }
        if (!options.signal_when_file_grows.empty()) {
            auto grown = [&] {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(r.dir, error)) {
                    const std::string name = entry.path().filename().string();
                    // rfind with position 0 tests for a prefix: "evl" matches "evlsum" but not
                    // "my_evl".
                    if (name.rfind(options.signal_when_file_grows, 0) == 0 && entry.is_regular_file(error) &&
                        entry.file_size(error) > 0)
                        return true;
                }
                return false;
            };
            for (int waited = 0; waited < 600000 && !grown(); ++waited) usleep(100);
        }
        usleep(static_cast<useconds_t>(options.signal_after_ms) * 1000);
        // Both snapshots are skipped when waiting for a file to grow, so reading them does not
        // delay the signal once growth is seen.
        if (stdout_path.empty() && !options.stdout_closed_pipe && options.signal_when_file_grows.empty())
            r.out_before_signal = read_file(io / "stdout");
        if (options.signal_when_file_grows.empty()) r.evlsum_before_signal = read_file(r.dir / "evlsum");
        kill(pid, options.signal);
        // Starts at 1 because the first signal has already gone out: a count of 3 with an interval
        // of 50 sends at about 0, 50 and 100 ms.
        for (int n = 1; n < options.signal_count; ++n) {
            usleep(static_cast<useconds_t>(options.signal_interval_ms) * 1000);
            kill(pid, options.signal);
        }
    }
    // Taken after the last signal, so with several signals the time measured excludes the
    // intervals between them.
    const auto signalled = std::chrono::steady_clock::now();
    int wstatus = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child, whereas getrusage for children would give the largest
    // peak among all runs so far.
    wait4(pid, &wstatus, 0, &usage);
    if (options.signal != 0)
        r.exit_after_signal_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count());
    r.max_rss_kb = usage.ru_maxrss;
    // A run ended by signal 15 gives status 143 and killed_by 15; one that itself exits with 143
    // has the same status but killed_by 0.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.killed_by = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    if (terminal >= 0) close(terminal);
    if (lock_fd >= 0) close(lock_fd);
    // With stdout_pipe, r.out was already filled by the read loop and must not be overwritten
    // here.
    if (stdout_path.empty() && !options.stdout_closed_pipe && !options.stdout_pipe) r.out = read_file(io / "stdout");
    r.err = read_file(io / "stderr");
    fs::remove_all(io);
    return r;
}

}  // namespace tool
