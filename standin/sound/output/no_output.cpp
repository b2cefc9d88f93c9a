/*
 * The output to nowhere (FSOUND_OUTPUT=none): the mix runs at its pace and
 * leaves no trace, for machines without sound and for tests.
 */
#include "standin/sound/output/outputs.h"
#include "standin/sound/output/pacer.h"

namespace fsound {
namespace {

bool OpenNothing(Library&, const std::string&) { return true; }

void Discard(Library&, const int16_t*, int) {}

void StartNothing(Library& lib) { StartPacer(lib, &Discard); }

void CloseNothing(Library& lib) { StopPacer(lib); }

Timeline& NoTimeline(Library& lib) { return lib.mixTimeline; }

}  // namespace

const OutputDriver kNoOutput = {
    "none", false, &OpenNothing, &StartNothing, &CloseNothing, &Discard, &NoTimeline,
};

}  // namespace fsound
