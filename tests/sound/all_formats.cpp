// The tests of the stand-in's decoding (the sound tests, the fault tests on
// corrupt audio) cover every format it reads, so they run with
// FSOUND_FORMATS=all unless the environment says otherwise; the tests of
// what opens by default clear it themselves.
#include <cstdlib>

namespace {
const bool kAllFormats = setenv("FSOUND_FORMATS", "all", 0) == 0;
}  // namespace
