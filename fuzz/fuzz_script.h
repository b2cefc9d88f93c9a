// The byte language of the fuzz harnesses: how a fuzzer's input is read as
// a sequence of ring messages or host calls, and how the seed generator
// writes the same sequences. One header for both sides, so that seeds and
// harnesses cannot drift apart.
#ifndef QV_FUZZ_FUZZ_SCRIPT_H
#define QV_FUZZ_FUZZ_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz_script {

// Reads bytes front to back; past the end every read gives zeros, so any
// input is a valid script.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return position_ >= size_; }
  std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::int32_t Int32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    std::int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
  }
  // Up to `count` bytes; fewer at the end of the input.
  std::string Bytes(std::size_t count) {
    const std::size_t available = position_ < size_ ? size_ - position_ : 0;
    const std::size_t taken = count < available ? count : available;
    std::string bytes(reinterpret_cast<const char*>(data_ + position_), taken);
    position_ += taken;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

class Writer {
 public:
  Writer& Byte(std::uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
  }
  Writer& Int32(std::int32_t value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(bits >> (8 * i)));
    return *this;
  }
  Writer& Bytes(const std::string& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

// Event codes: a byte below kCodeEscape picks a code near the table
// (byte % 10, so 0 to 9); the escapes give the codes at its edges or any
// 32-bit code.
enum : std::uint8_t {
  kCode254 = 0xE0,
  kCode255 = 0xE1,
  kCode256 = 0xE2,
  kCodeMinus1 = 0xE3,
  kCodeEscape = 0xE4,  // and above: the next four bytes are the code
};

inline std::int32_t ReadCode(Reader& in) {
  const std::uint8_t c = in.Byte();
  if (c < kCode254) return c % 10;
  switch (c) {
    case kCode254:
      return 254;
    case kCode255:
      return 255;
    case kCode256:
      return 256;
    case kCodeMinus1:
      return -1;
    default:
      return in.Int32();
  }
}

inline Writer& WriteCode(Writer& out, std::int32_t code) {
  if (code >= 0 && code <= 9) return out.Byte(static_cast<std::uint8_t>(code));
  if (code == 254) return out.Byte(kCode254);
  if (code == 255) return out.Byte(kCode255);
  if (code == 256) return out.Byte(kCode256);
  if (code == -1) return out.Byte(kCodeMinus1);
  return out.Byte(kCodeEscape).Int32(code);
}

// Ring message payloads (the second byte of a message, modulo kPayloadKinds).
enum Payload : std::uint8_t {
  kRecord = 0,    // 84 bytes follow: a whole ControlMessage (zeros past the input)
  kBareText = 1,  // a length byte (1 + n % 80), a flag byte (bit 0: terminated), the bytes
  kNull = 2,      // no event data
  kFilePath = 3,  // a byte naming one of the harness's files, then a 32-bit value
  kScript = 4,    // the sound double's answers: time and length (two 32-bit values), a flags byte
  kReport = 5,    // the host executes "ItemColor 1"
  kPayloadKinds = 6,
};

// Names of the files that the ring and host harnesses make in their
// working directory, for kFilePath.
inline const char* const* FileNames() {
  static const char* const names[] = {"a",      "b",       "empty", "dir", "fifo",
                                      "sparse", "missing", "dir/",  "./b", nullptr};
  return names;
}
inline int FileCount() {
  int count = 0;
  while (FileNames()[count] != nullptr) ++count;
  return count;
}

// Host harness operations (one byte, modulo kOpKinds).
enum HostOp : std::uint8_t {
  kCreate = 0,    // a flag byte: bit 0 the sound library fails to start, bit 1 the allocation fails
  kDestroy = 1,   // a byte choosing the instance (one past the last: destroy null)
  kLoad = 2,      // a payload as for ring messages, sent under code 2
  kOrder = 3,     // a code byte (3 + n % 6) and a ControlMessage's text byte and value
  kCommand = 4,   // an event-code byte and a command text choice byte (and bytes)
  kDescribe = 5,  // a byte choosing the instance
  kNullCallbacks = 6,  // copy, load, save and flags on a chosen instance
  kActivate = 7,       // a version byte
  kRingPresence = 8,   // a byte: bit 0 the ring is missing (only while no instance lives)
  kSoundAnswers = 9,   // time and length, as kScript
  kStrayMessage = 10,  // a code, sent with data that must not be read (codes that read none)
  kOpKinds = 11,
};

// Load harness: the input is the audio file; its last bytes (up to
// kLoadActions) also steer playback, one action per byte, last byte first.
constexpr std::size_t kLoadActions = 8;

}  // namespace fuzz_script

#endif
