/*
 * Passes bytes to a C file or, when there is none, to a string in memory. One of create, attach
 * and collect picks the target; write and flush then work until the first failure, which failed_
 * and errno_ hold, and close turns that into its result.
 */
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

void Stream::collect(std::string& text, const char* name) {
    name_ = name;
    text_ = &text;
    fp_ = nullptr;
    owned_ = false;
}

void Stream::write(const char* data, std::size_t size) {
    if (fp_ == nullptr) {  // not created, or collected in memory
        if (text_ != nullptr) text_->append(data, size);
        return;
    }
    // A stream that failed once drops the rest: it is reported at its close.
    if (failed_) return;
    // Cleared first, so that an error left by an earlier call is not recorded for this write.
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
    text_ = nullptr;
    if (fp_ == nullptr) return !failed_;
    if (!failed_ && std::ferror(fp_)) failed_ = true;
    errno = 0;
    // Only a file opened by create is closed; an attached one is flushed and stays open.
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
