/*
 * The device output of the stand-in's Windows DLL: there is none. The DLL
 * plays into a WAV file or to nothing (its default), never to a sound
 * device, so FSOUND_OUTPUT=device fails FSOUND_Init as a machine without a
 * device does (error 3).
 */
#include "standin/sound/output/outputs.h"

namespace fsound {
namespace {

bool OpenNoDevice(Library&, const std::string&) { return false; }

void NothingToDo(Library&) {}

void DiscardBlock(Library&, const int16_t*, int) {}

Timeline& NoDeviceTimeline(Library& lib) { return lib.mixTimeline; }

}  // namespace

const OutputDriver kDeviceOutput = {
    "device", false, &OpenNoDevice, &NothingToDo, &NothingToDo, &DiscardBlock, &NoDeviceTimeline,
};

bool ProbeDevice() { return false; }

}  // namespace fsound
