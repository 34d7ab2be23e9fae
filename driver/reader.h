// driver/reader.h -- numbers read from a text stream as glibc's fscanf reads
// them, one conversion per call, from a block buffer of the stream's bytes.
//
// read_double() gives what one fscanf(fp, "%lf", &v) gives, and read_count()
// what one fscanf(fp, "%d", &n) consumes: the same result (a number, no
// number, the end of the input), the same value bit for bit, and the same
// stopping point in the text.  As glibc's scanf does, a read
// - skips leading white space (blank, tab, newline, vertical tab, form feed,
//   carriage return);
// - takes a leading '+' or '-'; "inf", "infinity" and "nan" in any case (the
//   read ends after "nan": "nan(chars)" leaves "(chars)" unread); hex floats
//   ("0x1p-2", "0x.8"); decimal digits rounded correctly whatever their count
//   (as strtod rounds);
// - keeps what it consumed when it fails: glibc pushes back only the one
//   character that ended the number, so "-x" fails and leaves "x", "0xg"
//   fails and leaves "g", "1e+x" reads 1 and leaves "x", "100ergs" reads 100
//   and leaves "rgs", "..5" fails and leaves ".5", and a spelling of inf or
//   nan that goes wrong consumes its wrong character too ("nax 5" fails and
//   leaves " 5").
// %d: a sign and decimal digits; read_count() keeps their text and a value
// that does not wrap (strtol's, saturated at the long long range), where
// fscanf would cut it to an int.
//
// The bytes come from the stream's descriptor by read(2), one block at a time
// and only when the next character is needed, so a terminal or a pipe is never
// waited on for more than fscanf would wait for (a stream without a
// descriptor, such as fmemopen's, is read with fread).  Nothing may have been
// read from the stream through stdio before; nothing is put back into it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace driver {

class Reader {
public:
    enum Result { kNumber = 1, kNoNumber = 0, kEnd = -1 };  // fscanf's 1, 0 and EOF
    static constexpr std::size_t kBlock = 64 * 1024;

    // block: bytes asked of one read(2) (small values exercise numbers split
    // across blocks in the tests).
    explicit Reader(std::FILE* fp, std::size_t block = kBlock);

    // fscanf("%lf"): value is set only when the result is kNumber.
    Result read_double(double& value);
    // fscanf("%d"): value and text (sign and digits as written) are set only
    // when the result is kNumber.
    Result read_count(long long& value, std::string& text);

    // Many read_double() calls at once for the plain numbers of the bytes
    // buffered now: into values[0..n-1] up to max, the numbers those calls
    // would give as long as each is a decimal with an optional '-' followed
    // by white space, read from memory alone.  Stops before anything else
    // and at the end of the buffered bytes, where read_double() goes on.
    std::size_t read_plain(double* values, std::size_t max);

    // No later read can give a number: the input has ended (or failed), or a
    // read of a double failed without consuming anything, at a character
    // that can never begin a number, where every later read fails again.
    bool stuck() const { return stuck_; }
    // errno of a read(2) or fread that failed, 0 when none did; the input
    // ends there.
    int error() const { return error_; }
    // Bytes of the input consumed so far (what ftell would give after fscanf).
    long long offset() const { return base_ + static_cast<long long>(pos_); }
    // Bytes of the whole input when it is a regular file, -1 otherwise.
    long long size() const;

    // Looking ahead: from here on, reads see at most `bytes` more bytes, taken
    // from what is buffered and from at most one more block, and that one only
    // when it can be had without waiting (a regular file; a pipe with data
    // waiting; never a terminal).  The input then ends there for them.
    void look_ahead(std::size_t bytes);
    // Reads ended at the look-ahead's bound while the input may go on.
    bool cut() const { return cut_; }

    // Right after a number was read: the character that ended it is neither
    // white space nor the end of the input, so text is glued to the number
    // ("7junk", "1e5e5", "1.0abc").  It consumes nothing.
    bool glued() const { return pos_ < end_ && !is_space(buf_[pos_]); }

    // The word (text between white space) that the next read starts in, as
    // far as it is buffered: from the white space before the read position
    // (the part of the word earlier reads consumed) to the white space after
    // it, at most max bytes on either side.  For messages that quote the
    // text a read stopped at; it consumes nothing.
    std::string word_here(std::size_t max = 40) const;

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    bool skip_space();
    bool more();  // reads one more block after the buffered bytes; false at the end of the input
    long raw_read(char* to, std::size_t size);
    void end_input(int error);
    bool can_read_without_waiting() const;

    std::FILE* fp_;
    int fd_;
    std::size_t block_;
    std::vector<char> buf_;  // bytes buf_[pos_ .. end_) not yet consumed; buf_[end_] is a 0 sentinel
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    long long base_ = 0;     // input offset of buf_[0]
    bool eof_ = false;       // nothing follows buf_[end_ - 1]
    bool stuck_ = false;
    bool long_numbers_ = false;  // the last number was too long for the exact short path
    int error_ = 0;
    bool limited_ = false;   // look_ahead() was called
    int blocks_left_ = 0;    // blocks look_ahead() still allows
    long long bound_ = 0;    // input offset where look_ahead() ends the input
    bool cut_ = false;
};

}  // namespace driver
