// Writing the picture without losing what -o names.
//
// A regular file (or one that does not exist yet) is replaced whole: the
// picture is written to a temporary file in the target's folder and renamed
// over the target only when it is complete, so a failed write leaves the
// target as it was.  A symbolic link is followed: the file it leads to is
// replaced that way and the link stays.  A target that exists and is not a
// regular file (a device, a FIFO, a link to /proc/self/fd/1) is written in
// place and never unlinked.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace plot {

// Throws Failure (status 2) when `out` is the same file as one of `inputs`:
// the same device and inode for files that exist, the same resolved path
// for names that do not exist yet.  Touches nothing.
void refuse_output_among_inputs(const std::string& out, const std::vector<std::string>& inputs);

// Writes the file `out` through `body`, as the header says.  Throws Failure
// (status 1) when it cannot be written, and passes on what body throws; in
// both cases the temporary file is removed and the target left as it was
// (a target written in place keeps what was written).
void write_output(const std::string& out, const std::function<void(std::FILE*)>& body);

}  // namespace plot
