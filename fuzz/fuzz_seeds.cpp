// Writes the seed corpora of the fuzz harnesses, made by the project's own
// code: ring message sequences and host sequences in the harnesses' byte
// language (fuzz_script.h), and short audio files in every format the
// stand-in sound library decodes (encoded with the sound tests' fixtures).
//
//   fuzz_seeds DIR   writes DIR/ring, DIR/host, DIR/load and DIR/formats (the
//                    same files as load)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/control_message.h"
#include "fuzz/fuzz_script.h"
#include "tests/support/audio_fixtures.h"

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
  record.replace(0, std::min(text.size(), std::size_t{CTL_TEXT_SIZE}),
                 text.substr(0, CTL_TEXT_SIZE));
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

// Noise over a tone, so that the encoders write many pages of unlike
// packets (a seek in an Ogg file bisects over its pages).
fixtures::Signal NoisyTone(double seconds, int rate, int channels, unsigned seed) {
  fixtures::Signal s;
  s.rate = rate;
  s.channels = channels;
  const fixtures::Signal tone = fixtures::Tone(550.0, seconds, 0.3, rate);
  s.samples.resize(tone.samples.size() * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < s.samples.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const float noise = static_cast<float>((seed >> 16) & 0x7fff) / 32768.0f - 0.5f;
    s.samples[i] = tone.samples[i / static_cast<std::size_t>(channels)] + 0.3f * noise;
  }
  return s;
}

// Load harness action bytes (fuzz_load.cpp reads them from the input's last
// byte backwards): a seek to `sixteenths` / 16 - 0.25 of the length, and a
// wait of 1 + 8 * `eighths` milliseconds.
std::uint8_t SeekTo(int sixteenths) { return static_cast<std::uint8_t>(sixteenths << 3 | 1); }
std::uint8_t Wait(int eighths) { return static_cast<std::uint8_t>(eighths << 3); }

// Appends `actions` so that the harness takes them in the order given.
void AppendActions(std::vector<char>& bytes, const std::vector<std::uint8_t>& actions) {
  for (auto a = actions.rbegin(); a != actions.rend(); ++a) bytes.push_back(static_cast<char>(*a));
}

// Ogg files of many pages, one link and two (links of other rates and
// channel counts), with seeks forward and back across them.
void OggSeekSeeds(const std::string& dir) {
  const std::vector<std::uint8_t> seeks = {SeekTo(12), Wait(6),    SeekTo(18), SeekTo(6),
                                           Wait(3),    SeekTo(16), SeekTo(4),  SeekTo(10)};
  for (const fixtures::Format* format : {&fixtures::kOgg, &fixtures::kOpus}) {
    const bool opus = format == &fixtures::kOpus;
    std::vector<char> one = fixtures::Encode(NoisyTone(1.5, opus ? 48000 : 22050, 2, 1), *format);
    std::vector<char> two = fixtures::Encode(NoisyTone(1.0, opus ? 48000 : 8000, 1, 2), *format);
    if (one.empty() || two.empty()) continue;
    std::vector<char> bytes = one;
    AppendActions(bytes, seeks);
    Save(dir, std::string("noise-seeks.") + format->name, bytes);
    std::vector<char> chained = one;
    chained.insert(chained.end(), two.begin(), two.end());
    AppendActions(chained, seeks);
    Save(dir, std::string("chained-seeks.") + format->name, chained);
  }
}

// The Ogg page checksum, one bit at a time, written into the page at `at`.
void SealOggPage(std::vector<char>& b, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[at + i]); };
  std::size_t length = 27 + byte(26);
  for (std::size_t i = 0; i < byte(26); ++i) length += byte(27 + i);
  for (std::size_t i = 22; i < 26; ++i) b[at + i] = 0;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= static_cast<std::uint32_t>(byte(i)) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i)
    b[at + 22 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
}

// The pages of an Ogg file before its first audio page (granule position 0).
std::vector<char> OggHeaderPages(const std::vector<char>& b) {
  for (std::size_t offset : fixtures::OggPages(b)) {
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
      granule =
          granule << 8 | static_cast<std::uint8_t>(b.at(offset + 6 + static_cast<std::size_t>(i)));
    if (granule != 0)
      return std::vector<char>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return b;
}

// Files made to strain the decoders' checks: stacked ID3v2 tags, a Vorbis
// chain with a link of headers alone in the middle, Ogg pages full of false
// capture patterns, Vorbis granule positions that fall behind its frames.
void CraftedLoadSeeds(const std::string& dir) {
  {
    const char emptyTag[] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    std::vector<char> bytes;
    for (int i = 0; i < 4100; ++i) bytes.insert(bytes.end(), emptyTag, emptyTag + sizeof emptyTag);
    const std::vector<char> wav =
        fixtures::Encode(fixtures::Tone(660.0, 0.05, 0.5, 8000), fixtures::kWav);
    bytes.insert(bytes.end(), wav.begin(), wav.end());
    Save(dir, "stacked-id3-tags.wav", bytes);
  }
  {
    std::vector<char> a = fixtures::Encode(NoisyTone(0.3, 22050, 2, 3), fixtures::kOgg);
    const std::vector<char> b =
        OggHeaderPages(fixtures::Encode(NoisyTone(0.3, 8000, 1, 4), fixtures::kOgg));
    const std::vector<char> c = fixtures::Encode(NoisyTone(0.3, 22050, 1, 5), fixtures::kOgg);
    if (!a.empty() && !b.empty() && !c.empty()) {
      a.insert(a.end(), b.begin(), b.end());
      a.insert(a.end(), c.begin(), c.end());
      Save(dir, "chain-of-a-headers-only-link.ogg", a);
    }
  }
  {
    std::vector<char> file = {'O', 'g', 'g', 'S', 0, 2};
    file.resize(58, 0);
    file[14] = 9;
    file[26] = 1;
    file[27] = 30;
    std::memcpy(&file[28], "\x01vorbis", 7);
    SealOggPage(file, 0);
    for (int n = 1; n <= 2; ++n) {
      const std::size_t at = file.size();
      file.insert(file.end(), {'O', 'g', 'g', 'S', 0, 0});
      file.resize(at + 27 + 255, 0);
      file[at + 14] = 9;
      file[at + 18] = static_cast<char>(n);
      file[at + 26] = static_cast<char>(255);
      for (int i = 0; i < 255; ++i)
        file[at + 27 + static_cast<std::size_t>(i)] = static_cast<char>(i < 254 ? 255 : 254);
      std::vector<char> body(254 * 255 + 254, 'x');
      for (std::size_t q = 0; q + 300 <= body.size(); q += 300) {
        std::memcpy(&body[q], "OggS", 4);
        body[q + 26] = static_cast<char>(255);
        std::memset(&body[q + 27], 255, 255);
      }
      file.insert(file.end(), body.begin(), body.end());
      SealOggPage(file, at);
    }
    Save(dir, "false-capture-patterns.ogg", file);
  }
  {
    // From its middle page on, each page claims a quarter of its frames.
    std::vector<char> b = fixtures::Encode(NoisyTone(3.0, 22050, 1, 6), fixtures::kOgg);
    const std::vector<std::size_t> pages = fixtures::OggPages(b);
    if (pages.size() > 4) {
      const auto granule = [&](std::size_t page) {
        std::uint64_t g = 0;
        for (int i = 7; i >= 0; --i)
          g = g << 8 | static_cast<std::uint8_t>(b[page + 6 + static_cast<std::size_t>(i)]);
        return g;
      };
      const std::uint64_t agreeing = granule(pages[pages.size() / 2 - 1]);
      for (std::size_t i = pages.size() / 2; i < pages.size(); ++i) {
        const std::uint64_t claimed = agreeing + (granule(pages[i]) - agreeing) / 4;
        for (int k = 0; k < 8; ++k)
          b[pages[i] + 6 + static_cast<std::size_t>(k)] = static_cast<char>(claimed >> (8 * k));
        SealOggPage(b, pages[i]);
      }
      Save(dir, "granules-falling-behind.ogg", b);
    }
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
    for (const char action : {'\x09', '\x12', '\x03', '\x07', '\x04', '\x0d'})
      bytes.push_back(action);
    Save(dir, std::string("tone-actions.") + format->name, bytes);
  }
  const fixtures::Signal stereo = fixtures::Stereo(fixtures::Tone(440.0, 0.05, 0.5, 8000),
                                                   fixtures::Tone(880.0, 0.05, 0.5, 8000));
  Save(dir, "stereo.wav", fixtures::Encode(stereo, fixtures::kWav));
  OggSeekSeeds(dir);
  CraftedLoadSeeds(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  ::mkdir(root.c_str(), 0755);
  for (const char* name : {"ring", "host", "load", "formats"})
    ::mkdir((root + "/" + name).c_str(), 0755);
  RingSeeds(root + "/ring");
  HostSeeds(root + "/host");
  LoadSeeds(root + "/load");
  LoadSeeds(root + "/formats");
  std::printf("%d seed files in %s\n", written, root.c_str());
  return 0;
}
