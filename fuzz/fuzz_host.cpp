// Fuzz harness: host sequences. Creation (with the sound library failing to
// start, or the allocation failing), destruction (null included), loads,
// orders, command events, description lines, the callbacks that do nothing,
// activation with any version, the ring going missing and coming back, and
// stray messages, interleaved across up to four instances, with the
// recording doubles of the sound library and the host.
//
// A model of what the host should see runs beside the plugin: which
// instances live and are attached, each one's description, how many
// reports each trigger sends, and how many heap blocks the plugin holds.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "fuzz/fuzz_script.h"
#include "fuzz/harness_support.h"
#include "host/instance.h"
#include "host/module.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_sound.h"
#include "tests/support/test_heap.h"

using harness::Check;

namespace {

// The model's record of one living instance. `attached` is settled when the instance is made and
// stays as it is; `description` starts as "INIT" and changes only when a load order reaches an
// attached instance.
struct Modelled {
  HandlerInstance* instance;
  bool attached;
  std::string description;
};

// Only the first entry may trigger a report. The others come close to it: a trailing space, other
// case, a longer number, a bare prefix, the empty text, another number.
const char* const kCommands[] = {
    "ItemColor 1", "ItemColor 1 ", "itemcolor 1", "ItemColor 10", "ItemColor ", "", "ItemColor 2"};

// Works out the description expected after a load. A text with a terminator inside the field is
// shown whole; one that fills all 80 bytes without a terminator is shown as its first 79, since
// the last place goes to the terminator.
std::string ShownPath(const char* text) {
  std::size_t length = 0;
  while (length < CTL_TEXT_SIZE && text[length] != '\0') ++length;
  return std::string(text, length < CTL_TEXT_SIZE ? length : CTL_TEXT_SIZE - 1);
}

}  // namespace

// libFuzzer calls this once before the first input, so the counting heap is in place before any
// input makes the plugin allocate.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::EnterScratchDirectory();
  test_heap::Install();
  return 0;
}

// Plays the input as a small program: one byte, reduced modulo kOpKinds, picks an operation, and
// the bytes after it supply the arguments. Each operation updates the model and the plugin
// together, and the checks after the switch compare the two.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One process runs many inputs, so the doubles, the ring and the logs are put back first;
  // otherwise a result would depend on the inputs before it.
  fuzz_script::Reader in(data, size);
  fake_sound::Reset();
  fake_host::Reset();
  fake_host::SetRingMissing(false);
  ClearCallLog();
  test_heap::ForgetRequests();
  PluginDriver& plugin = harness::ActivatedPlugin();
  GlobalLookup* const lookup = fake_host::Lookup();

  std::vector<Modelled> live;
  bool ringMissing = false;
  // Wraps the byte into the living instances: with 3 alive, byte 7 picks index 1. Null when none
  // is alive. The pointer goes stale once `live` grows or shrinks, so use it only within one
  // operation.
  auto pick = [&](std::uint8_t byte) -> Modelled* {
    return live.empty() ? nullptr : &live[byte % live.size()];
  };

  for (int ops = 0; ops < 96 && !in.AtEnd(); ++ops) {
    const auto op = static_cast<fuzz_script::HostOp>(in.Byte() % fuzz_script::kOpKinds);
    switch (op) {
      case fuzz_script::kCreate: {
        if (live.size() >= 4) break;
        const std::uint8_t flags = in.Byte();
        // Bit 0 makes the sound start fail, bit 1 the allocation, and the upper six bits are the
        // error code. Flags 0x0D: the start fails with code 3, and the allocation goes through.
        fake_sound::Script().initResult = (flags & 1) != 0 ? 0 : 1;
        fake_sound::Script().errorCode = flags >> 2;
        // The next heap request, the instance's, fails.
        test_heap::Current().failAt =
            (flags & 2) != 0 ? static_cast<int>(test_heap::Current().requests.size()) : -1;
        const char* errorText = nullptr;
        HandlerInstance* made = plugin.Create(&errorText);
        // Checked before the start failure because it wins: with both bits set there is no
        // instance and the allocation text is expected. A failed start alone still yields an
        // instance, which has to be modelled and destroyed like any other.
        if ((flags & 2) != 0) {
          Check(made == nullptr, "a failed allocation gives no instance");
          Check(errorText != nullptr &&
                    std::strcmp(errorText, "Couldn't allocate instance data!") == 0,
                "a failed allocation says so");
        } else {
          Check(made != nullptr, "an instance is made whenever it can be allocated");
          if ((flags & 1) != 0) {
            Check(errorText != nullptr && std::strcmp(errorText, "fserr") == 0,
                  "a failed start says fserr");
          } else {
            Check(errorText == nullptr, "a good creation leaves the error text alone");
          }
          live.push_back({made, !ringMissing && HostGlobal != nullptr, "INIT"});
        }
        fake_sound::Script().initResult = 1;
        break;
      }
      case fuzz_script::kDestroy: {
        const std::uint8_t which = in.Byte();
        // The modulus has one slot more than there are instances, and that slot means null: with 2
        // alive, 0 and 1 destroy an instance and 2 passes null.
        if (live.empty() || which % (live.size() + 1) == live.size()) {
          plugin.Destroy(nullptr);
        } else {
          const std::size_t index = which % (live.size() + 1);
          plugin.Destroy(live[index].instance);
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
        }
        // Holds for both branches: the player is shared, so destroying null, or one instance of
        // several, ends the sound for all.
        Check(CurrentStreamPlayer().stream == nullptr, "every destruction ends the stream");
        break;
      }
      case fuzz_script::kLoad: {
        // A heap block of exactly the record's size, freed at the end of the case, lets
        // AddressSanitizer catch a read past it or a later use of a kept pointer.
        std::unique_ptr<ControlMessage> record(new ControlMessage{});
        if ((in.Byte() & 1) != 0) {
          const char* name = fuzz_script::FileNames()[in.Byte() % fuzz_script::FileCount()];
          std::strncpy(record->text, name, CTL_TEXT_SIZE - 1);
        } else {
          // Between 1 and 80 bytes are asked for; 80 without a zero among them leave the text
          // unterminated, the case that ShownPath cuts to 79.
          const std::string bytes = in.Bytes(1 + in.Byte() % CTL_TEXT_SIZE);
          std::memcpy(record->text, bytes.data(), bytes.size());
        }
        fake_host::Send(CTL_TOPIC, CTL_LOAD, record.get());
        for (Modelled& m : live) {
          if (m.attached) m.description = ShownPath(record->text);
        }
        break;
      }
      case fuzz_script::kOrder: {
        // Relies on six consecutive codes from CTL_FREQUENCY on. The text gets at most 11 bytes of
        // a zeroed record, so it is always terminated.
        const int code = CTL_FREQUENCY + in.Byte() % 6;
        ControlMessage record{};
        const std::string text = in.Bytes(in.Byte() % 12);
        std::memcpy(record.text, text.data(), text.size());
        record.value = in.Int32();
        fake_host::Send(CTL_TOPIC, code, &record);
        break;
      }
      case fuzz_script::kCommand: {
        const std::int32_t eventCode = in.Byte() % 3;
        const std::uint8_t choice = in.Byte();
        std::string command;
        if (choice < 0xC0) {
          command = kCommands[choice % (sizeof kCommands / sizeof kCommands[0])];
        } else {
          command = in.Bytes(in.Byte() % 16);
          // Cuts at the first zero byte, so that the model compares what a reader of a C string
          // sees: "ItemColor 1", a zero and "x" count as the trigger.
          command.resize(std::strlen(command.c_str()));
        }
        std::unique_ptr<char[]> text(new char[command.size() + 1]);
        std::memcpy(text.get(), command.c_str(), command.size() + 1);
        MasterAccess access = fake_host::Event(eventCode, text.get());
        const std::size_t before = fake_host::Reports().size();
        Modelled* target = pick(in.Byte());
        Check(plugin.handler.event(target != nullptr ? target->instance : nullptr, &access) == 0.0,
              "the event result is 0.0");
        // The target plays no part here: one report is due even when the event function gets a
        // null instance or several instances are alive.
        const bool reports = eventCode == HOST_MASTER_EVENT_COMMAND && command == "ItemColor 1" &&
                             !ringMissing && HostGlobal != nullptr;
        Check(fake_host::Reports().size() == before + (reports ? 1 : 0),
              "exactly the trigger command sends one report");
        break;
      }
      case fuzz_script::kDescribe: {
        Modelled* target = pick(in.Byte());
        if (target == nullptr) break;
        Check(target->description == plugin.table.descln(target->instance),
              "the description line is INIT or the latest path this instance heard");
        break;
      }
      case fuzz_script::kNullCallbacks: {
        Modelled* target = pick(in.Byte());
        void* instance = target != nullptr ? target->instance : nullptr;
        Check(plugin.table.copy(instance, instance) == nullptr, "copy succeeds");
        Check(plugin.table.load(instance, nullptr) == nullptr, "load succeeds");
        Check(plugin.table.save(instance, nullptr) == nullptr, "save succeeds");
        Check(plugin.handler.flags(instance) == 0, "no flags");
        break;
      }
      case fuzz_script::kActivate: {
        const int version = static_cast<int>(in.Byte() % 8);
        // A separate driver takes the attempt, so a refused version cannot disturb the function
        // table that the living instances use.
        PluginDriver scratch(fake_host::Host());
        const int result = scratch.Activate(version);
        Check(result == (version == HOST_MASTER_VERSION ? 0 : 1), "only version 4 is served");
        Check((scratch.table.create != nullptr) == (version == HOST_MASTER_VERSION),
              "a refused activation fills nothing");
        Check(HostGlobal == lookup, "the lookup stays the host's");
        break;
      }
      case fuzz_script::kRingPresence: {
        const bool missing = (in.Byte() & 1) != 0;
        // The ring of a real host does not vanish under attached instances.
        if (!live.empty()) break;
        ringMissing = missing;
        fake_host::SetRingMissing(missing);
        break;
      }
      case fuzz_script::kSoundAnswers:
        fake_sound::Script().timeMs = in.Int32();
        fake_sound::Script().lengthMs = in.Int32();
        fake_sound::Script().openFails = (in.Byte() & 1) != 0;
        break;
      case fuzz_script::kStrayMessage: {
        // Codes whose handling reads the data are replaced by CTL_TIME, because the data sent here
        // is poisoned and a rightful read would stop the run too.
        std::int32_t code = fuzz_script::ReadCode(in);
        if (code == CTL_LOAD || code == CTL_FREQUENCY || code == CTL_SEEK || code == CTL_VOLUME) {
          code = CTL_TIME;
        }
        alignas(8) static char poisoned[sizeof(ControlMessage)];
        ASAN_POISON_MEMORY_REGION(poisoned, sizeof poisoned);
        // Calls the callbacks directly instead of using Send, because the host double copies
        // records sent as CTL_TIME and would itself touch the poisoned bytes.
        for (const fake_host::Attachment& to : fake_host::Attached()) {
          to.callback(to.clientData, fake_host::kPortData, code, poisoned);
        }
        ASAN_UNPOISON_MEMORY_REGION(poisoned, sizeof poisoned);
        break;
      }
      default:
        break;
    }

    std::size_t attached = 0;
    for (const Modelled& m : live) attached += m.attached ? 1 : 0;
    Check(fake_host::Attached().size() == attached,
          "attached exactly the instances made with a ring");
    const StreamPlayer& player = CurrentStreamPlayer();
    Check((player.stream == nullptr) == (player.fileCopy == nullptr), "stream and copy agree");
    // Every block must be accounted for after each operation: 3 instances and an open stream make
    // 4, and a failed creation or load must add nothing.
    Check(test_heap::Current().live ==
              static_cast<long>(live.size()) + (player.fileCopy != nullptr ? 1 : 0),
          "the plugin holds its instances and at most one copy");
    if (CallLog().size() > 4096) ClearCallLog();
  }

  fake_host::SetRingMissing(false);
  // Instances made without a ring are not attached; destroying them with a
  // ring present detaches nothing that the double knows of.
  plugin.DestroyAll();
  Check(test_heap::Current().live == 0, "nothing held once every instance is destroyed");
  Check(test_heap::Current().releasedUnknown == 0, "the plugin released a block it was not given");
  return 0;
}
