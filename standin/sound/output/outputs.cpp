/*
 * The table of outputs, by the names FSOUND_OUTPUT gives them.
 */
#include "standin/sound/output/outputs.h"

#include <cstdlib>
#include <cstring>

namespace fsound {
namespace {

const OutputDriver* const kOutputs[] = {&kDeviceOutput, &kNoOutput, &kWavOutput};

}  // namespace

bool ParseOutput(OutputChoice* choice) {
  const char* v = std::getenv("FSOUND_OUTPUT");
  if (v == nullptr || *v == '\0') {  // the device unless told otherwise
#if defined(_WIN32)
    // The Windows DLL has no device output (no_device_output.cpp): nothing.
    choice->driver = &kNoOutput;
#else
    choice->driver = &kDeviceOutput;
#endif
    return true;
  }
  for (const OutputDriver* driver : kOutputs) {
    const size_t n = std::strlen(driver->name);
    if (std::strncmp(v, driver->name, n) != 0) continue;
    if (!driver->takesPath && v[n] == '\0') {
      choice->driver = driver;
      return true;
    }
    if (driver->takesPath && v[n] == ':' && v[n + 1] != '\0') {
      choice->driver = driver;
      choice->path = v + n + 1;
      return true;
    }
  }
  return false;
}

}  // namespace fsound
