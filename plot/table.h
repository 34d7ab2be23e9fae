// Reading the number tables a run writes (evlres, evlfour) row by row, so that
// a table of any length is read in constant memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace plot {

// Reads a text file line by line through a fixed buffer.
class LineReader {
public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // Opens path; on failure returns false and leaves errno as fopen set it.
    bool open(const std::string& path);
    void close();

    enum class Result { Line, End, TooLong, ReadError };
    // The next line without its newline; valid until the next call.
    Result next(std::string_view& line);
    std::size_t line_number() const { return line_no_; }
    int read_errno() const { return errno_; }

    static constexpr std::size_t kMaxLine = 1 << 16;

private:
    std::FILE* fp_ = nullptr;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;  // unread bytes are buf_[begin_, end_)
    bool eof_ = false;
    std::size_t line_no_ = 0;
    int errno_ = 0;
};

// Splits a line into white-space separated fields, counts them all and
// stores the first `want` as doubles in out (room for `want` values).  With
// check_all every field must be a number, otherwise only the stored ones.
// Returns false when a checked field is not a number; bad_field (1-based)
// and bad_text then name it.
struct FieldScan {
    std::size_t fields = 0;
    std::size_t bad_field = 0;
    std::string bad_text;
};
bool scan_fields(std::string_view line, std::size_t want, double* out, bool check_all, FieldScan& scan);

// Reads one field as a number the way the tool writes them (printf "%g"
// forms, inf and nan included).  Returns false when the text is anything else.
bool parse_number(std::string_view text, double& value);

}  // namespace plot
