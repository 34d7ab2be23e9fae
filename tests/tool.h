// Running the built splinescan in a scratch directory.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tool {

namespace fs = std::filesystem;

// S(x) = x on [0, 1]: order 2, one piece (tests/cases/fixtures/line.spl).
inline const std::string kLine = "2 1\n0 1\n0 1\n";

struct Result {
    int status = -1;  // exit status, or 128 + signal
    int killed_by = 0;  // the signal that ended the run, 0 when it exited
    std::string out, err;
    std::string out_before_signal, evlsum_before_signal;  // standard output and evlsum just before the signal was sent
    fs::path dir;     // the scratch directory the run left its files in
    long max_rss_kb = 0;  // peak resident memory of the run
    long exit_after_signal_ms = -1;  // from the signal to the end of the run
    int stdout_pipe_size = -1;       // with stdout_pipe: the pipe's size after the run (F_GETPIPE_SZ)
    std::string file(const std::string& name) const;  // contents of a file there ("" if none)
    bool has(const std::string& name) const { return fs::exists(dir / name); }
};

struct Options {
    std::string stdin_text;                     // standard input
    std::map<std::string, std::string> files;   // name -> contents, written to the scratch directory
    fs::path seed;                              // a folder copied (recursively) into the scratch directory
    std::string stdout_path;                    // standard output goes here instead of being captured
    bool stdout_closed_pipe = false;            // standard output is a pipe whose reader has gone
    bool stdout_pipe = false;                   // standard output is a pipe read while the run goes (into out)
    std::map<std::string, std::string> links;   // name -> target: symbolic links in the scratch directory
    std::map<std::string, fs::perms> modes;     // name -> permissions of a file of `files`
    int signal = 0;                             // sent to the run signal_after_ms after its start
    int signal_after_ms = 0;
    std::string signal_when_evlsum_has;         // or signal_after_ms after evlsum holds this text (waited for 60 s at most)
    std::string signal_when_file_grows;         // or after a file of the scratch directory whose name starts so is no longer empty (60 s at most)
    int signal_count = 1;                       // signals sent, signal_interval_ms apart
    int signal_interval_ms = 0;
    bool stdin_terminal = false;                // standard input is a terminal that types stdin_text, then Ctrl-D
    bool lock_dir = false;                      // the scratch directory is locked (flock) by another process
    long address_space_kb = 0;                  // a limit on the run's address space (RLIMIT_AS), 0 for none
};

// Runs the tool with args in a new scratch directory.  The directory is
// removed when the next run starts unless SPLINESCAN_KEEP is set.
Result run(const std::vector<std::string>& args, const Options& options = {});

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);

}  // namespace tool
