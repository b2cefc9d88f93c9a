/*
 * What a stream's time reports: the position of what has been heard, which
 * may lag the mix by the output's latency.
 *
 * The mix marks, in output frames, where it moved the stream: the position
 * at the start and at the end of every block it mixed, and each jump (a
 * play or a seek). The reported position is read at an output frame as
 * many frames back as the latency: between two marks the stream moved
 * steadily, so the position there is found by interpolation. Only marks
 * within the latency are kept, in a ring sized when the stream opens, so
 * marking never allocates. Owned by the library's mix lock.
 */
#ifndef QV_STANDIN_SOUND_STATE_HEARD_TIME_H
#define QV_STANDIN_SOUND_STATE_HEARD_TIME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fsound {

class HeardTime {
 public:
  // Room for `marks` marks (at least two), keeping the newest ones there are.
  void Reserve(size_t marks) {
    std::vector<Mark> ring(marks < 2 ? 2 : marks);
    const size_t kept = count_ < ring.size() ? count_ : ring.size();
    for (size_t i = 0; i < kept; ++i) ring[i] = MarkAt(count_ - kept + i);
    ring_.swap(ring);
    first_ = 0;
    count_ = kept;
  }

  // From output frame `at` on, the stream is at `frame`; nothing before it
  // is reported any more.
  void Jump(int64_t at, int64_t frame) {
    count_ = 0;
    Push(at, frame);
  }

  // The stream has reached `frame` at output frame `at`, moving steadily
  // since the mark before.
  void Reach(int64_t at, int64_t frame) {
    if (count_ > 0) {
      Mark& last = MarkAt(count_ - 1);
      if (last.frame == frame && last.at == at) return;
      // Standing still since the mark before that: move the last mark on.
      if (last.frame == frame && count_ > 1 && MarkAt(count_ - 2).frame == frame) {
        last.at = at;
        return;
      }
    }
    Push(at, frame);
  }

  // The position as of output frame `at`: the first mark's before it, the
  // last one's after it.
  int64_t At(int64_t at) const {
    if (count_ == 0) return 0;
    size_t i = count_;
    while (i > 0 && MarkAt(i - 1).at > at) --i;
    if (i == 0) return MarkAt(0).frame;
    const Mark& a = MarkAt(i - 1);
    if (i == count_) return a.frame;
    const Mark& b = MarkAt(i);
    return a.frame + (b.frame - a.frame) * (at - a.at) / (b.at - a.at);
  }

 private:
  struct Mark {
    int64_t at = 0;
    int64_t frame = 0;
  };

  Mark& MarkAt(size_t i) { return ring_[(first_ + i) % ring_.size()]; }
  const Mark& MarkAt(size_t i) const { return ring_[(first_ + i) % ring_.size()]; }

  void Push(int64_t at, int64_t frame) {
    if (ring_.empty()) Reserve(2);
    if (count_ == ring_.size()) {  // the oldest mark goes
      first_ = (first_ + 1) % ring_.size();
      --count_;
    }
    ring_[(first_ + count_) % ring_.size()] = Mark{at, frame};
    ++count_;
  }

  std::vector<Mark> ring_;
  size_t first_ = 0;
  size_t count_ = 0;
};

}  // namespace fsound

#endif
