/*
 * A 16-bit stereo PCM WAV file that grows while it is written: the header
 * is rewritten after every append, so the file is a valid WAV at all times.
 *
 * When a write fails (a full disk, /dev/full), the file keeps what was
 * written before and its header says so; the rest of the mix is discarded
 * without another try, and the failure is said once on standard error. The
 * frames keep counting all the same, so that the output's timeline, and
 * the time it gives, stay exact.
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

  // Creates (truncates) the file at `path` with an empty data chunk. False,
  // with why in *why ("PATH is a named pipe (FIFO), not a regular file", or
  // the system's error text), when `path` cannot be opened without blocking
  // or names neither a regular file nor /dev/null or /dev/full.
  bool Open(const std::string& path, int rate, std::string* why);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  int Rate() const { return rate_; }
  // The frames appended since Open, written or (after a failed write)
  // discarded.
  int64_t Frames() const { return frames_; }
  // Whether a write failed, so that the file holds only the frames before.
  bool Failed() const { return failed_; }

  // Appends `frames` interleaved stereo frames and updates the header.
  void Append(const int16_t* samples, int64_t frames);
  // Appends `frames` frames of silence.
  void AppendSilence(int64_t frames);
  void Close();

 private:
  void WriteHeader();
  // Gives up writing after a write failed with `error`, and says so.
  void Fail(int error);

  int fd_ = -1;
  std::string path_;
  int rate_ = 0;
  int64_t frames_ = 0;         // appended
  int64_t framesWritten_ = 0;  // in the file
  bool failed_ = false;
};

}  // namespace fsound

#endif
