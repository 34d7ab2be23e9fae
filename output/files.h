// output/files.h -- the files of a run: what an output path names and
// whether two are the same file, the output folder and its lock, the
// emptying of a table an earlier run left, and files replaced whole.
//
// A replaced file (the JSON summary, the plot program's picture) is written
// to a temporary file beside its target and renamed over the target only
// when it is complete, so that a run that ends before (SIGKILL, a second
// signal, a full disk) leaves the earlier file, and two runs that name the
// same file leave one whole file.  A symbolic link is followed: the file it
// leads to is replaced that way and the link stays.  A target that exists
// and is not a regular file (/dev/stdout, a FIFO, a device, a link to
// /proc/self/fd/N that leads elsewhere than its text reads) is written in
// place and never unlinked.  Temporaries ".BASE.XXXXXX" that a run ended by
// SIGKILL left beside the target are removed: a temporary is locked (flock)
// for as long as it is written, and one that holds no lock has lost its
// writer.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace output {

// What an output path names: the file itself when it exists (its device and
// inode, following links), and the path made absolute with its existing
// folders and links resolved (a dangling link followed to where it leads),
// which is what names a file that does not exist yet.
struct Target {
    bool exists = false;
    bool regular = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};
Target target_of(const std::string& path);
// The file open on fd, when fstat can tell (exists false otherwise).
Target target_of(int fd);

// Two targets are the same file: the same inode when both exist (only
// regular files when regular_only: /dev/null twice or a terminal is no
// clash between outputs), the same path when neither does.
bool same_file(const Target& a, const Target& b, bool regular_only = true);

// Where a chain of symbolic links ends (at most 40 of them, as the kernel
// allows); the path itself when it is not a link.
std::string link_end(std::string path);

// The folder at path, created when missing (its parent must exist); false
// with error set when it cannot be had (ENOTDIR: something else is there).
bool make_folder(const std::string& path, int& error);

// An exclusive lock on the folder itself ("" the working directory), held
// while the descriptor returned is open; -1 when the file system has no
// locks (none is taken), -2 when another process holds it.
int lock_folder(const std::string& folder);

// Empties the regular file at path, when it is one and not empty; anything
// else is left as it is.  False with error set when it cannot be emptied.
bool empty_file(const std::string& path, int& error);

// A file replaced whole, as the header says.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    ~ReplacedFile();  // unfinished: closed, its temporary removed

    // Opens path for writing; false with errno set when it cannot.  With
    // in_place_when_refused, a target that exists and may be written in a
    // folder that refuses new files (EACCES, EPERM) is written in place.
    bool create(const std::string& path, bool in_place_when_refused = false);
    std::FILE* fp() const { return fp_; }
    bool in_place() const { return temp_.empty(); }

    // Closes the file and renames it into place when written is true and
    // nothing failed; otherwise the temporary file goes and the target stays
    // as it was (a file written in place keeps what was written).  Returns
    // false with errno set (0: a write error without one).
    bool finish(bool written);

private:
    bool create_temporary(const std::string& folder, const std::string& base, int& fd);
    std::FILE* fp_ = nullptr;
    std::string target_;  // the file renamed over
    std::string temp_;    // the temporary file ("" when written in place)
};

// Removes the temporary file of the ReplacedFile being written, if any: for
// a handler of a signal that ends the process (async-signal-safe).
void remove_pending_temporary();

}  // namespace output
