/*
 * A 16-bit stereo PCM WAV file that grows while it is written: the header
 * is rewritten after every append, so the file is a valid WAV at all times.
 */
#ifndef QV_STANDIN_SOUND_STATE_WAV_WRITER_H
#define QV_STANDIN_SOUND_STATE_WAV_WRITER_H

#include <cstdint>
#include <string>

namespace fsound {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter() { Close(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (truncates) the file at `path` with an empty data chunk.
  bool Open(const std::string& path, int rate);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  int Rate() const { return rate_; }
  int64_t Frames() const { return frames_; }

  // Appends `frames` interleaved stereo frames and updates the header.
  void Append(const int16_t* samples, int64_t frames);
  // Appends `frames` frames of silence.
  void AppendSilence(int64_t frames);
  void Close();

 private:
  void WriteHeader();

  int fd_ = -1;
  std::string path_;
  int rate_ = 0;
  int64_t frames_ = 0;
};

}  // namespace fsound

#endif
