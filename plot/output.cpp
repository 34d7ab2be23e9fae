#include "plot/output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "plot/summary.h"

namespace plot {

namespace {

std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute name of a path whose folder exists (the path itself when it does not).
std::string resolved_name(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) != nullptr) return buf;
    if (realpath(dir_of(path).c_str(), buf) == nullptr) return path;
    const std::string dir = buf;
    return (dir == "/" ? "" : dir) + "/" + base_of(path);
}

// Where a chain of symbolic links ends (at most 40 of them, as the kernel
// allows); the path itself when it is not a link.
std::string link_end(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return path;
        const std::string target(buf.data(), static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : dir_of(path) + "/" + target;
    }
    return path;
}

[[noreturn]] void cannot_write(const std::string& out, int e) {
    throw Failure{1, "cannot write " + out + ": " + std::strerror(e != 0 ? e : EIO) + "; choose another file with -o"};
}

// The temporary file, removed when a signal ends the program while it exists.
char g_temp[PATH_MAX + 16];
volatile std::sig_atomic_t g_temp_live = 0;

extern "C" void remove_temp_and_die(int sig) {
    if (g_temp_live) unlink(g_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Installs the clean-up for the signals that end a run for as long as it lives.
class TempGuard {
public:
    explicit TempGuard(const std::string& path) {
        std::snprintf(g_temp, sizeof g_temp, "%s", path.c_str());
        g_temp_live = 1;
        struct sigaction sa {};
        sa.sa_handler = remove_temp_and_die;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
    }
    ~TempGuard() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
        g_temp_live = 0;
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3];
};

// Runs body on fp and closes it; returns 0 or the errno of a failed write.
int run_and_close(std::FILE* fp, const std::function<void(std::FILE*)>& body) {
    try {
        body(fp);
    } catch (...) {
        std::fclose(fp);
        throw;
    }
    errno = 0;
    const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
    int e = failed ? (errno != 0 ? errno : EIO) : 0;
    if (std::fclose(fp) != 0 && e == 0) e = errno != 0 ? errno : EIO;
    return e;
}

void write_in_place(const std::string& out, const std::function<void(std::FILE*)>& body) {
    std::FILE* fp = std::fopen(out.c_str(), "w");
    if (fp == nullptr) cannot_write(out, errno);
    if (const int e = run_and_close(fp, body); e != 0) cannot_write(out, e);
}

}  // namespace

void refuse_output_among_inputs(const std::string& out, const std::vector<std::string>& inputs) {
    struct stat so;
    const bool out_exists = stat(out.c_str(), &so) == 0;
    const std::string out_name = out_exists ? std::string() : resolved_name(link_end(out));
    for (const std::string& in : inputs) {
        struct stat si;
        const bool in_exists = stat(in.c_str(), &si) == 0;
        const bool same = out_exists ? in_exists && si.st_dev == so.st_dev && si.st_ino == so.st_ino
                                     : !in_exists && resolved_name(link_end(in)) == out_name;
        if (same)
            throw Failure{2, "the picture " + out + " would be written over " + in +
                                 ", which it is drawn from; name another file with -o"};
    }
}

void write_output(const std::string& out, const std::function<void(std::FILE*)>& body) {
    // What the name leads to, as the kernel follows it.
    struct stat st;
    const bool exists = stat(out.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(out, body);
    // Follow a link to the file it leads to; that file is the one replaced.
    const std::string target = link_end(out);
    if (exists) {
        // A link the kernel resolves otherwise than its text reads (/proc/self/fd/N): write through it.
        struct stat end;
        if (stat(target.c_str(), &end) != 0 || end.st_dev != st.st_dev || end.st_ino != st.st_ino)
            return write_in_place(out, body);
    }
    std::string temp = dir_of(target) + "/." + base_of(target) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        const int e = errno;
        // A folder we may not create files in, holding a file we may write: write that file itself.
        if (exists && (e == EACCES || e == EPERM) && access(target.c_str(), W_OK) == 0) return write_in_place(out, body);
        cannot_write(out, e);
    }
    const TempGuard guard(temp);
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    std::FILE* fp = fdopen(fd, "w");
    if (fp == nullptr) {
        const int e = errno;
        close(fd);
        unlink(temp.c_str());
        cannot_write(out, e);
    }
    int e = 0;
    try {
        e = run_and_close(fp, body);
    } catch (...) {
        unlink(temp.c_str());
        throw;
    }
    if (e == 0 && std::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        unlink(temp.c_str());
        cannot_write(out, e);
    }
}

}  // namespace plot
