// output/stream.h -- an output stream that remembers its first failure.
//
// A stream that was not created drops what is meant for it; a write that
// fails is remembered, the rest is dropped, and the failure is reported when
// the stream is closed.  A stream may also collect its text in memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace output {

class Stream {
public:
    // Creates (or empties) the file for writing; false when it cannot.
    bool create(const char* path);
    // Writes to a stream opened elsewhere (standard output); not closed here.
    void attach(std::FILE* fp, const char* name);
    // Appends what is written to text (a run inside another program); text
    // must outlive the stream's use.
    void collect(std::string& text, const char* name);
    bool is_open() const { return fp_ != nullptr || text_ != nullptr; }
    void write(const char* data, std::size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    // Hands what is buffered to the file now (report lines go out as they are made).
    void flush();
    // Flushes and closes; false when any write to the stream failed.
    bool close();
    const std::string& name() const { return name_; }
    int error() const { return errno_; }  // errno of the first failure, 0 if none

private:
    std::FILE* fp_ = nullptr;
    std::string* text_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    int errno_ = 0;
    std::string name_;
};

}  // namespace output
