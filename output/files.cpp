#include "output/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace output {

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

// The temporary file being written, for a signal handler: live is set only
// while the path is whole.
char g_pending[PATH_MAX + 16];
volatile std::sig_atomic_t g_pending_live = 0;

void set_pending(const std::string& path) {
    g_pending_live = 0;
    if (path.size() >= sizeof g_pending) return;
    std::memcpy(g_pending, path.c_str(), path.size() + 1);
    g_pending_live = 1;
}

}  // namespace

std::string link_end(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0) return path;
        const std::string target(buf.data(), static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : dir_of(path) + "/" + target;
    }
    return path;
}

Target target_of(const std::string& path) {
    Target t;
    struct stat s;
    if (stat(path.c_str(), &s) == 0) {
        t.exists = true;
        t.regular = S_ISREG(s.st_mode);
        t.dev = s.st_dev;
        t.ino = s.st_ino;
    }
    const std::string end = t.exists ? path : link_end(path);
    std::error_code error;
    t.path = std::filesystem::weakly_canonical(std::filesystem::absolute(end, error), error).string();
    if (error) t.path = end;
    return t;
}

Target target_of(int fd) {
    Target t;
    struct stat s;
    if (fd >= 0 && fstat(fd, &s) == 0) {
        t.exists = true;
        t.regular = S_ISREG(s.st_mode);
        t.dev = s.st_dev;
        t.ino = s.st_ino;
    }
    return t;
}

bool same_file(const Target& a, const Target& b, bool regular_only) {
    if (a.exists != b.exists) return false;
    if (a.exists) return (!regular_only || (a.regular && b.regular)) && a.dev == b.dev && a.ino == b.ino;
    return a.path == b.path;
}

bool make_folder(const std::string& path, int& error) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    error = errno;
    struct stat s;
    if (error == EEXIST && stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) return true;
    if (error == EEXIST) error = ENOTDIR;
    return false;
}

int lock_folder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? -2 : -1;
}

bool empty_file(const std::string& path, int& error) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || s.st_size == 0) return true;
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    error = errno;
    return false;
}

namespace {

// Temporary files of this target that a run ended by SIGKILL (or a power
// cut) left beside it, ".BASE.XXXXXX": every one whose writer is gone, which
// is every one that holds no lock, is removed.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::string prefix = "." + base + ".";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;  // not mkostemp's six letters and digits
        const std::string path = folder + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held, now;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

}  // namespace

// The temporary file, created and locked (flock) for as long as it is
// written, which tells it from one whose writer is gone; sets temp_ and fd,
// or returns false with errno set.  A run clearing the temporaries of the
// same target may remove the file between its creation and its lock: then
// another one is made.
bool ReplacedFile::create_temporary(const std::string& folder, const std::string& base, int& fd) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_ = folder + "/." + base + ".XXXXXX";
        fd = mkostemp(temp_.data(), O_CLOEXEC);
        if (fd < 0) {
            temp_.clear();
            return false;
        }
        struct stat s;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &s) == 0 && s.st_nlink > 0) return true;
        close(fd);  // being removed by that run, or removed
    }
    temp_.clear();
    errno = EAGAIN;
    return false;
}

bool ReplacedFile::create(const std::string& path, bool in_place_when_refused) {
    temp_.clear();
    target_.clear();
    auto in_place = [&] {
        fp_ = std::fopen(path.c_str(), "w");
        return fp_ != nullptr;
    };
    // What the name leads to, as the kernel follows it.
    struct stat s;
    const bool exists = stat(path.c_str(), &s) == 0;
    if (exists && !S_ISREG(s.st_mode)) return in_place();
    // Follow a link to the file it leads to; that file is the one replaced.
    target_ = link_end(path);
    if (exists) {
        // A link the kernel resolves otherwise than its text reads (/proc/self/fd/N): write through it.
        struct stat end;
        if (stat(target_.c_str(), &end) != 0 || end.st_dev != s.st_dev || end.st_ino != s.st_ino) return in_place();
    }
    const std::string folder = dir_of(target_), base = base_of(target_);
    remove_stale_temporaries(folder, base);
    int fd = -1;
    if (!create_temporary(folder, base, fd)) {
        const int error = errno;
        // A folder we may not create files in, holding a file we may write: write that file itself.
        if (in_place_when_refused && exists && (error == EACCES || error == EPERM) && access(target_.c_str(), W_OK) == 0)
            return in_place();
        errno = error;
        return false;
    }
    set_pending(temp_);
    // The permissions fopen would give a new file, or those of the file replaced.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? (s.st_mode & 07777) : (0666 & ~mask));
    fp_ = fdopen(fd, "w");
    if (fp_ == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp_.c_str());
        g_pending_live = 0;
        temp_.clear();
        errno = error;
        return false;
    }
    return true;
}

bool ReplacedFile::finish(bool written) {
    int error = written ? 0 : errno;
    if (fp_ != nullptr) {
        errno = 0;
        if (written && (std::fflush(fp_) != 0 || std::ferror(fp_))) {
            written = false;
            error = errno;
        }
        if (std::fclose(fp_) != 0 && written) {
            written = false;
            error = errno;
        }
        fp_ = nullptr;
    }
    if (!temp_.empty()) {
        if (written && std::rename(temp_.c_str(), target_.c_str()) != 0) {
            written = false;
            error = errno;
        }
        if (!written) unlink(temp_.c_str());
        g_pending_live = 0;
        temp_.clear();
    }
    errno = error;
    return written;
}

ReplacedFile::~ReplacedFile() {
    if (fp_ != nullptr || !temp_.empty()) {
        const int saved = errno;
        finish(false);
        errno = saved;
    }
}

void remove_pending_temporary() {
    if (g_pending_live) unlink(g_pending);
}

}  // namespace output
