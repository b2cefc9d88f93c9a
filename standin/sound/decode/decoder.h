/*
 * Decoders that read a file's bytes from memory and seek to an exact frame:
 * our own reader for plain PCM and float WAV files (wav_reader.h), the
 * reference decoders for Ogg Vorbis (libvorbisfile), Ogg Opus (libopusfile)
 * and MPEG audio (libmpg123, length by a scan at open), and libsndfile for
 * everything else it reads (other WAV files, AIFF, FLAC, ...). Each library
 * is loaded when a file first needs it.
 */
#ifndef QV_STANDIN_SOUND_DECODE_DECODER_H
#define QV_STANDIN_SOUND_DECODE_DECODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace fsound {

class Decoder {
 public:
  virtual ~Decoder() = default;
  int Rate() const { return rate_; }
  int Channels() const { return channels_; }
  // The number of frames the file decodes to from its start.
  int64_t LengthFrames() const { return lengthFrames_; }
  // Decodes up to `frames` interleaved frames into `out`; fewer only at the
  // end of the data (or where it cannot be decoded further).
  virtual int64_t Read(float* out, int64_t frames) = 0;
  // Moves to `frame`, so that the next Read gives exactly what decoding
  // from the start gives there. False when it cannot.
  virtual bool Seek(int64_t frame) = 0;
  // What the real library does otherwise with this file, which plays right
  // here, as the rest of a sentence that begins with "the real sound
  // library" ("plays ..."); "" when it plays the file as the stand-in does.
  const std::string& RealTargetNote() const { return realTargetNote_; }
  void SetRealTargetNote(std::string note) { realTargetNote_ = std::move(note); }

 protected:
  int rate_ = 0;
  int channels_ = 0;
  int64_t lengthFrames_ = 0;

 private:
  std::string realTargetNote_;
};

// "4 times as fast", "at 1/3 of the speed": the speed of audio that plays
// `faster` samples in the time of `slower`.
std::string SpeedText(int64_t faster, int64_t slower);

// A decoder on `size` bytes at `data`, which stay the caller's, are only
// read and outlive the decoder. Null on failure with *error set to
// QV_FSERR_UNKNOWN_FORMAT or QV_FSERR_LOADING.
//
// By default only what the real library opens is opened: PCM WAV of 8 and
// 16 bits, IMA and MS ADPCM, u-law, A-law and GSM 6.10 WAV, AIFF (not
// AIFF-C) of 8 and 16 bits, Ogg Vorbis and MPEG audio. Any other format it can decode is refused as
// the real library refuses it (QV_FSERR_UNKNOWN_FORMAT), with its name in
// *refused ("FLAC"); with FSOUND_FORMATS=all in the environment it opens.
std::unique_ptr<Decoder> OpenDecoder(const char* data, int64_t size, int* error,
                                     std::string* refused = nullptr);

// The name of the library that `size` bytes at `data` need to be decoded
// and that cannot be loaded ("libvorbisfile.so.3"), or "" when none does.
std::string MissingLibraryOf(const char* data, int64_t size);

}  // namespace fsound

#endif
