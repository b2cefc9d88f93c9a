// Common ground of the fuzz harnesses: a working directory with files of
// every awkward kind, the plugin driven against the host double
// (tests/support/plugin_driver.h), and a check that ends the run with a
// message. (The heap double is test_heap.h.)
#ifndef QV_FUZZ_HARNESS_SUPPORT_H
#define QV_FUZZ_HARNESS_SUPPORT_H

#include <string>

#include "tests/support/plugin_driver.h"

namespace harness {

// Aborts (a finding for the fuzzer) with `what`.
[[noreturn]] void CheckFailed(const char* what);

// Aborts with `what` when `ok` is false. Inline, so that the compiler and the
// static analysis see that no statement after a failed check runs.
inline void Check(bool ok, const char* what) {
  if (!ok) CheckFailed(what);
}

// Makes a private directory with the files named by fuzz_script::FileNames
// (a one-byte file, a small file, an empty file, a directory, a FIFO without
// a writer, a sparse 3 GiB file; "missing" is left missing) and makes it the
// working directory.
void EnterScratchDirectory();

// The plugin activated afresh against the host double; a run destroys the
// instances it makes before it ends.
PluginDriver& ActivatedPlugin();

}  // namespace harness

#endif
