// splinescan: analyse a curve given as a polynomial spline in B-form.
#include <csignal>
#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error to report, not a signal to die of.
    std::signal(SIGPIPE, SIG_IGN);
    driver::handle_signals = true;
    return driver::run(argc, argv, stdin, stdout, stderr);
}
