// Fuzz harness: sequences of ring messages (any code, whole records, bare
// texts of 1 to 80 bytes with or without a terminator, null data, paths of
// awkward files, position reports) delivered to one to four instances of the
// plugin, with the recording sound library double.
//
// Checked after every message: descriptions stay terminated and show the
// latest load's path; the player's stream, copy and channel agree; codes
// that read no data never touch it (the data is poisoned); a report carries
// "Time", zeros and the position of the double's answers. After the
// sequence every instance is destroyed and nothing may be held.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/double_arithmetic.h"
#include "audio/stream_player.h"
#include "control/control_message.h"
#include "control/ring_events.h"
#include "fuzz/fuzz_script.h"
#include "fuzz/harness_support.h"
#include "host/instance.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_sound.h"
#include "tests/support/test_heap.h"

using harness::Check;

namespace {

bool ReadsPayload(std::int32_t code) {
  return code == CTL_LOAD || code == CTL_FREQUENCY || code == CTL_SEEK || code == CTL_VOLUME;
}

// What the latest load order shows in a description: the text up to its
// terminator, or its first 79 bytes when it has none within 80.
std::string ShownPath(const char* text, std::size_t size) {
  std::size_t length = 0;
  while (length < size && text[length] != '\0') ++length;
  return std::string(text, length < CTL_TEXT_SIZE ? length : CTL_TEXT_SIZE - 1);
}

void CheckPlayer() {
  const StreamPlayer& player = CurrentStreamPlayer();
  Check((player.stream == nullptr) == (player.fileCopy == nullptr),
        "a stream always has its copy, and a copy its stream");
  if (player.stream == nullptr) Check(player.channel == -1, "no channel without a stream");
}

void CheckReport(const ControlMessage& report) {
  Check(std::memcmp(report.text, "Time", 5) == 0, "a report's text is \"Time\"");
  for (std::size_t i = 5; i < CTL_TEXT_SIZE; ++i) Check(report.text[i] == 0, "zeros after Time");
  std::int32_t expected = 0;
  if (CurrentStreamPlayer().stream != nullptr && fake_sound::Script().lengthMs != 0) {
    expected = TruncateToInt32(static_cast<double>(fake_sound::Script().timeMs) /
                               static_cast<double>(fake_sound::Script().lengthMs) * 1000.0);
  }
  Check(report.value == expected, "a report carries the position");
}

// Sends a message on the ring. The host double keeps a copy of every
// record sent under code 255, reading 84 bytes; any other event data goes
// under that code straight to the attached callbacks, which must not read it.
void Deliver(std::int32_t code, void* data, std::size_t size) {
  if (code == CTL_TIME && data != nullptr && size < sizeof(ControlMessage)) {
    for (const fake_host::Attachment& to : fake_host::Attached()) {
      to.callback(to.clientData, fake_host::kPortData, code, data);
    }
    return;
  }
  fake_host::Send(CTL_TOPIC, code, data);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::EnterScratchDirectory();
  test_heap::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_script::Reader in(data, size);
  fake_sound::Reset();
  fake_host::Reset();
  ClearCallLog();
  test_heap::ForgetRequests();
  PluginDriver& plugin = harness::ActivatedPlugin();

  const int count = 1 + in.Byte() % 4;
  for (int i = 0; i < count; ++i) {
    const char* errorText = nullptr;
    HandlerInstance* instance = plugin.Create(&errorText);
    Check(instance != nullptr && errorText == nullptr, "creation with a working library");
  }
  const std::vector<HandlerInstance*>& instances = plugin.instances();
  std::string shown = "INIT";

  alignas(8) static char poisoned[sizeof(ControlMessage)];
  for (int messages = 0; messages < 64 && !in.AtEnd(); ++messages) {
    const std::int32_t code = fuzz_script::ReadCode(in);
    const auto payload = static_cast<fuzz_script::Payload>(in.Byte() % fuzz_script::kPayloadKinds);
    switch (payload) {
      case fuzz_script::kRecord: {
        std::unique_ptr<ControlMessage> record(new ControlMessage{});
        const std::string bytes = in.Bytes(sizeof(ControlMessage));
        std::memcpy(record.get(), bytes.data(), bytes.size());
        fake_host::Send(CTL_TOPIC, code, record.get());
        if (code == CTL_LOAD) shown = ShownPath(record->text, CTL_TEXT_SIZE);
        break;
      }
      case fuzz_script::kBareText: {
        const std::size_t length = 1 + in.Byte() % CTL_TEXT_SIZE;
        const bool terminated = (in.Byte() & 1) != 0;
        // A block of exactly the text's size: a read past it is a finding.
        std::unique_ptr<char[]> block(new char[length]);
        const std::string bytes = in.Bytes(length);
        std::memset(block.get(), 'x', length);
        std::memcpy(block.get(), bytes.data(), bytes.size());
        if (terminated) block[length - 1] = '\0';
        const bool inBounds =
            terminated || length == CTL_TEXT_SIZE || std::memchr(block.get(), 0, length) != nullptr;
        // A bare text shorter than the field and without a terminator is
        // out of bounds for any reader of the text, and a bare text is
        // always too short for the volume order's value: only codes that
        // read no text get those.
        if (code == CTL_VOLUME || (!inBounds && ReadsPayload(code))) break;
        Deliver(code, block.get(), length);
        if (code == CTL_LOAD) shown = ShownPath(block.get(), length);
        break;
      }
      case fuzz_script::kNull:
        fake_host::Send(CTL_TOPIC, code, nullptr);
        break;
      case fuzz_script::kFilePath: {
        ControlMessage record{};
        const char* name = fuzz_script::FileNames()[in.Byte() % fuzz_script::FileCount()];
        std::strncpy(record.text, name, CTL_TEXT_SIZE - 1);
        record.value = in.Int32();
        fake_host::Send(CTL_TOPIC, code, &record);
        if (code == CTL_LOAD) shown = record.text;
        break;
      }
      case fuzz_script::kScript: {
        fake_sound::Script().timeMs = in.Int32();
        fake_sound::Script().lengthMs = in.Int32();
        const std::uint8_t flags = in.Byte();
        fake_sound::Script().openFails = (flags & 1) != 0;
        fake_sound::Script().pausedOverride = (flags & 2) != 0 ? flags >> 2 : -1;
        break;
      }
      case fuzz_script::kReport: {
        const std::size_t before = fake_host::Reports().size();
        Check(plugin.Execute(instances[0], CTL_REPORT_COMMAND) == 0.0, "the event result is 0.0");
        Check(fake_host::Reports().size() == before + 1, "one report per trigger");
        CheckReport(fake_host::Reports().back());
        break;
      }
      default:
        break;
    }
    // Codes that read nothing get data that must not be read.
    if (!ReadsPayload(code) && payload != fuzz_script::kScript) {
      ASAN_POISON_MEMORY_REGION(poisoned, sizeof poisoned);
      for (const fake_host::Attachment& to : fake_host::Attached()) {
        to.callback(to.clientData, fake_host::kPortData, code, poisoned);
      }
      ASAN_UNPOISON_MEMORY_REGION(poisoned, sizeof poisoned);
    }
    for (HandlerInstance* instance : instances) {
      Check(std::memchr(instance->description, 0, CTL_TEXT_SIZE) != nullptr,
            "a description is terminated within its field");
      Check(shown == instance->description, "every instance shows the latest load's path");
    }
    CheckPlayer();
    if (CallLog().size() > 4096) ClearCallLog();
  }

  plugin.DestroyAll();
  CheckPlayer();
  Check(CurrentStreamPlayer().stream == nullptr, "the stream ends with the instances");
  Check(test_heap::Current().live == 0, "nothing held once every instance is destroyed");
  Check(test_heap::Current().releasedUnknown == 0, "the plugin released a block it was not given");
  return 0;
}
