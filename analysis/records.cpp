// analysis/records.cpp -- the registry of the steps of a run.
#include "analysis/records.h"

#include <cstring>

namespace analysis {

// Holds the fixed table of steps and finds a row by scanning it for an exact, case-sensitive name
// match.
const StepInfo kSteps[] = {
    {"first_pass", "the first pass"},
    {"area", "the area"},
    {"fourier", "the Fourier table"},
    {"count_extrema", "the count of extrema"},
    {"halfheight", "the half-height step"},
    {"half_width_pass", "the half-width pass"},
    {"peaks", "the peak table"},
    {"dips", "the dip table"},
};
// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const int kStepCount = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

const StepInfo* step_info(const char* name) {
    // A Progress whose steps have all run carries a null step, and strcmp on null is undefined.
    if (name == nullptr) return nullptr;
    for (const StepInfo& s : kSteps)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

}  // namespace analysis
