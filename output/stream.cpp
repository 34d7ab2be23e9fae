#include "output/stream.h"

#include <cerrno>

namespace output {

bool Stream::create(const char* path) {
    name_ = path;
    fp_ = std::fopen(path, "w");
    owned_ = true;
    return fp_ != nullptr;
}

void Stream::attach(std::FILE* fp, const char* name) {
    name_ = name;
    fp_ = fp;
    owned_ = false;
}

void Stream::write(const char* data, std::size_t size) {
    // A stream that failed once drops the rest: it is reported at its close.
    if (fp_ == nullptr || failed_) return;
    errno = 0;
    if (std::fwrite(data, 1, size, fp_) != size) {
        failed_ = true;
        errno_ = errno;
    }
}

void Stream::flush() {
    if (fp_ == nullptr || failed_) return;
    errno = 0;
    if (std::fflush(fp_) != 0) {
        failed_ = true;
        errno_ = errno;
    }
}

bool Stream::close() {
    if (fp_ == nullptr) return !failed_;
    if (!failed_ && std::ferror(fp_)) failed_ = true;
    errno = 0;
    const int rc = owned_ ? std::fclose(fp_) : std::fflush(fp_);
    if (rc != 0 && !failed_) {
        failed_ = true;
        errno_ = errno;
    }
    if (!owned_ && !failed_ && std::ferror(fp_)) failed_ = true;
    fp_ = nullptr;
    return !failed_;
}

}  // namespace output
