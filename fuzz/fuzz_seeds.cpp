// Writes the seed corpora of the fuzz harnesses, made by the project's own
// code: ring message sequences and host sequences in the harnesses' byte
// language (fuzz_script.h), and short audio files in every format the
// stand-in sound library decodes (encoded with the sound tests' fixtures).
//
//   fuzz_seeds DIR   writes DIR/ring, DIR/host and DIR/load
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "control/control_message.h"
#include "fuzz_script.h"

namespace {

using fuzz_script::Writer;

int written = 0;

void Save(const std::string& dir, const std::string& name, const std::vector<char>& bytes) {
  const std::string path = dir + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return;
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, file);
  std::fclose(file);
  ++written;
}

Writer& FilePath(Writer& out, int code, int file, std::int32_t value) {
  fuzz_script::WriteCode(out, code);
  return out.Byte(fuzz_script::kFilePath).Byte(static_cast<std::uint8_t>(file)).Int32(value);
}

Writer& BareText(Writer& out, int code, const std::string& text, bool terminated) {
  fuzz_script::WriteCode(out, code);
  return out.Byte(fuzz_script::kBareText)
      .Byte(static_cast<std::uint8_t>(text.size() - 1))
      .Byte(terminated ? 1 : 0)
      .Bytes(text);
}

Writer& Record(Writer& out, int code, const std::string& text, std::int32_t value) {
  fuzz_script::WriteCode(out, code);
  std::string record(sizeof(ControlMessage), '\0');
  record.replace(0, std::min(text.size(), std::size_t{CTL_TEXT_SIZE}), text.substr(0, CTL_TEXT_SIZE));
  for (int i = 0; i < 4; ++i) record[80 + i] = static_cast<char>(value >> (8 * i));
  return out.Byte(fuzz_script::kRecord).Bytes(record);
}

void RingSeeds(const std::string& dir) {
  {
    Writer out;
    out.Byte(1);  // two instances
    FilePath(out, CTL_LOAD, 1, 0);
    for (int code = CTL_FREQUENCY; code <= CTL_VOLUME; ++code) Record(out, code, "22050", 128);
    fuzz_script::WriteCode(out, 0).Byte(fuzz_script::kReport);
    Save(dir, "every-order", out.bytes());
  }
  {
    Writer out;
    out.Byte(0);
    for (std::size_t length : {1, 2, 9, 79, 80}) {
      BareText(out, CTL_LOAD, std::string(length, 'b'), true);
      BareText(out, CTL_SEEK, std::string(length, '5'), length == 80 ? false : true);
    }
    Save(dir, "bare-texts", out.bytes());
  }
  {
    Writer out;
    out.Byte(3);  // four instances
    for (int code : {0, 1, 9, 254, 255, 256, -1, 1 << 30}) {
      fuzz_script::WriteCode(out, code).Byte(fuzz_script::kNull);
    }
    Save(dir, "codes-outside", out.bytes());
  }
  {
    Writer out;
    out.Byte(2);
    FilePath(out, CTL_LOAD, 0, 0);
    fuzz_script::WriteCode(out, 0).Byte(fuzz_script::kScript).Int32(59999).Int32(60000).Byte(0);
    fuzz_script::WriteCode(out, 0).Byte(fuzz_script::kReport);
    Record(out, CTL_SEEK, "  -1e308", 0);
    Record(out, CTL_FREQUENCY, "99999999999", 0);
    Record(out, CTL_LOAD, std::string(80, 'z'), 0);  // no terminator in the field
    fuzz_script::WriteCode(out, 0).Byte(fuzz_script::kReport);
    Save(dir, "edges", out.bytes());
  }
  for (int file = 0; file < fuzz_script::FileCount(); ++file) {
    Writer out;
    out.Byte(0);
    FilePath(out, CTL_LOAD, file, 0);
    fuzz_script::WriteCode(out, CTL_PAUSE_TOGGLE).Byte(fuzz_script::kNull);
    Save(dir, "file-" + std::to_string(file), out.bytes());
  }
}

void HostSeeds(const std::string& dir) {
  using namespace fuzz_script;
  {
    Writer out;
    for (int i = 0; i < 4; ++i) out.Byte(kCreate).Byte(0);
    out.Byte(kLoad).Byte(1).Byte(1);
    out.Byte(kCommand).Byte(1).Byte(0).Byte(0);
    out.Byte(kDescribe).Byte(2);
    out.Byte(kDestroy).Byte(0);
    out.Byte(kOrder).Byte(2).Byte(0).Int32(0);
    out.Byte(kCommand).Byte(1).Byte(1).Byte(0);
    out.Byte(kDestroy).Byte(9);
    Save(dir, "four-instances", out.bytes());
  }
  {
    Writer out;
    out.Byte(kCreate).Byte(1);  // the sound library fails to start
    out.Byte(kCreate).Byte(2);  // the allocation fails
    out.Byte(kCreate).Byte(0);
    out.Byte(kNullCallbacks).Byte(0);
    out.Byte(kActivate).Byte(3).Byte(kActivate).Byte(4).Byte(kActivate).Byte(5);
    out.Byte(kStrayMessage).Byte(fuzz_script::kCode255);
    Save(dir, "failures", out.bytes());
  }
  {
    Writer out;
    out.Byte(kRingPresence).Byte(1);
    out.Byte(kCreate).Byte(0);
    out.Byte(kCommand).Byte(1).Byte(0).Byte(0);
    out.Byte(kDestroy).Byte(0);
    out.Byte(kRingPresence).Byte(0);
    out.Byte(kCreate).Byte(0);
    out.Byte(kSoundAnswers).Int32(500).Int32(0).Byte(0);
    out.Byte(kLoad).Byte(1).Byte(1);
    out.Byte(kCommand).Byte(1).Byte(0).Byte(0);
    Save(dir, "missing-ring", out.bytes());
  }
}

void LoadSeeds(const std::string& dir) {
  const fixtures::Format* formats[] = {&fixtures::kWav, &fixtures::kAiff, &fixtures::kFlac,
                                       &fixtures::kOgg, &fixtures::kMp3,  &fixtures::kOpus};
  for (const fixtures::Format* format : formats) {
    const int rate = format == &fixtures::kOpus ? 48000 : 22050;
    const fixtures::Signal tone = fixtures::Tone(660.0, 0.1, 0.5, rate);
    std::vector<char> bytes = fixtures::Encode(tone, *format);
    if (bytes.empty()) continue;
    Save(dir, std::string("tone.") + format->name, bytes);
    // The same file with trailing action bytes: seek, re-pitch, pause, report.
    for (const char action : {'\x09', '\x12', '\x03', '\x07', '\x04', '\x0d'}) bytes.push_back(action);
    Save(dir, std::string("tone-actions.") + format->name, bytes);
  }
  const fixtures::Signal stereo = fixtures::Stereo(fixtures::Tone(440.0, 0.05, 0.5, 8000),
                                                   fixtures::Tone(880.0, 0.05, 0.5, 8000));
  Save(dir, "stereo.wav", fixtures::Encode(stereo, fixtures::kWav));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  ::mkdir(root.c_str(), 0755);
  for (const char* name : {"ring", "host", "load"}) ::mkdir((root + "/" + name).c_str(), 0755);
  RingSeeds(root + "/ring");
  HostSeeds(root + "/host");
  LoadSeeds(root + "/load");
  std::printf("%d seed files in %s\n", written, root.c_str());
  return 0;
}
