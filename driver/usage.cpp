// The text of splinescan --help.
#include "driver/input.h"

namespace driver {

const char kUsage[] = "usage: splinescan [flags] [SPLINE]\n";

}  // namespace driver
