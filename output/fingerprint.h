// output/fingerprint.h -- a cheap fingerprint of a file: its size and a hash
// of its first and last blocks, which the summary records for every file it
// names and the plot program checks, so that a summary is never drawn with
// the tables of another run.
//
// The hash is 64-bit FNV-1a over the first min(size, kFingerprintBlock)
// bytes followed by the last min(size, kFingerprintBlock) bytes (a short
// file is hashed twice over), written as 16 lowercase hexadecimal digits.
// Two runs that wrote the same bytes have the same fingerprint; two tables
// that differ anywhere within their first or last 64 KiB, or in their size,
// have different ones but for a collision of the hash.  A change in the
// middle of a large file only is not seen: this tells runs apart, it does
// not guard the data.
// Header-only: the tool and the plot program use the same function.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace output {

constexpr long long kFingerprintBlock = 64 * 1024;

struct Fingerprint {
    long long size = 0;
    std::string hash;  // 16 hexadecimal digits
};

namespace detail {

inline std::uint64_t fnv1a(std::uint64_t h, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Reads size bytes at offset into buf; false when the file ends first or a read fails.
inline bool read_at(int fd, long long offset, std::vector<unsigned char>& buf, std::size_t size) {
    buf.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buf.data() + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace detail

// The fingerprint of the regular file open on fd; none when fd is no regular
// file or cannot be read.
inline std::optional<Fingerprint> fingerprint_of(int fd) {
    struct stat s;
    if (fd < 0 || fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
    const long long size = static_cast<long long>(s.st_size);
    const std::size_t block = static_cast<std::size_t>(size < kFingerprintBlock ? size : kFingerprintBlock);
    std::vector<unsigned char> buf;
    std::uint64_t h = 0xcbf29ce484222325ull;
    if (!detail::read_at(fd, 0, buf, block)) return std::nullopt;
    h = detail::fnv1a(h, buf.data(), block);
    if (!detail::read_at(fd, size - static_cast<long long>(block), buf, block)) return std::nullopt;
    h = detail::fnv1a(h, buf.data(), block);
    static const char digits[] = "0123456789abcdef";
    Fingerprint f;
    f.size = size;
    f.hash.resize(16);
    for (int i = 15; i >= 0; --i, h >>= 4) f.hash[static_cast<std::size_t>(i)] = digits[h & 0xf];
    return f;
}

// The same for the file at path.  Anything but a regular file (a FIFO, a
// device) is never opened: none.
inline std::optional<Fingerprint> fingerprint_of(const std::string& path) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // O_NONBLOCK: a FIFO put there since never waits
    if (fd < 0) return std::nullopt;
    std::optional<Fingerprint> f = fingerprint_of(fd);
    close(fd);
    return f;
}

}  // namespace output
