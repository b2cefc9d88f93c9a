// An Ogg file's bytes as the sound tests take them apart and put them back:
// the length of the page at an offset, and its checksum written anew after
// a test has changed the page. The checksum is a plain bit-by-bit CRC, so
// that no test leans on the code it checks.
#ifndef QV_TESTS_SOUND_OGG_PAGE_BYTES_H
#define QV_TESTS_SOUND_OGG_PAGE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ogg_page_bytes {

using Bytes = std::vector<char>;

inline uint8_t At(const Bytes& b, size_t i) { return static_cast<uint8_t>(b[i]); }

// The whole length of the page at `at`: its header, segment table and body.
inline size_t PageLength(const Bytes& b, size_t at) {
  const size_t segments = At(b, at + 26);
  size_t length = 27 + segments;
  for (size_t i = 0; i < segments; ++i) length += At(b, at + 27 + i);
  return length;
}

// Writes the checksum of the page at `at` anew, one bit at a time.
inline void Reseal(Bytes& b, size_t at) {
  const size_t length = PageLength(b, at);
  for (size_t i = 22; i < 26; ++i) b[at + i] = 0;
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint32_t>(At(b, at + i)) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) b[at + 22 + i] = static_cast<char>(crc >> (8 * i));
}

}  // namespace ogg_page_bytes

#endif
