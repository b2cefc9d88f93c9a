// The host's own peer on the plugin's topic, attached for as long as the
// session lives. It sends the orders the console gives, as a peer plugin
// would, and prints every position report it hears as "Time N" (one under
// another name says so). For the progress line it asks quietly: while a
// quiet query is under way the ring hands the reports to it alone
// (CommunicationRing::BeginCapture), so that no other client hears them and
// none is printed. What it hears of orders, its own and other peers', goes
// to the progress model.
#ifndef LAYOUT_HOST_BUILT_IN_PEER_H
#define LAYOUT_HOST_BUILT_IN_PEER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host_api.h"
#include "standin/host/playback/progress_model.h"
#include "standin/host/system/output.h"
#include "standin/ring/ring.h"

namespace layout_host {

class BuiltInPeer {
 public:
  // Attaches to the plugin's topic on `ring`. `receivers` counts the
  // instances of the plugin attached to the topic, each of which applies
  // every order once.
  BuiltInPeer(CommunicationRing& ring, Output& output, ProgressModel& model,
              std::function<size_t()> receivers);
  ~BuiltInPeer();
  BuiltInPeer(const BuiltInPeer&) = delete;
  BuiltInPeer& operator=(const BuiltInPeer&) = delete;

  // A ring message on the plugin's topic: a zero-filled ControlMessage with
  // `text` (at most 79 bytes) and `value`. The file of a load order is
  // checked first, without blocking; the order goes out whatever the check
  // finds. Returns what the check found wrong with that file, or "".
  std::string SendOrder(int32_t code, const std::string& text, int32_t value);
  // What the check of the last load order's file noted of a file that plays
  // (AudioFileCheck::note), or "".
  const std::string& LoadNote() const { return loadNote_; }

  // A quiet position query: from Begin to End, the reports on the topic
  // reach this peer alone and are taken, not printed. Answered: a report
  // came since Begin.
  void BeginQuietQuery();
  bool Answered() const { return answered_; }
  // Ends the query; false when no report answered it, otherwise the value
  // of the last report in *perMille.
  bool EndQuietQuery(int* perMille);

 private:
  static void QV_HOSTCALL Heard(void* clientData, void* portData, int32_t eventCode,
                                void* eventData);
  static void QV_HOSTCALL Captured(void* clientData, void* portData, int32_t eventCode,
                                   void* eventData);
  void HearReport(const void* eventData);
  void HearOrder(int32_t eventCode, const void* eventData);

  CommunicationRing& ring_;
  Output& output_;
  ProgressModel& model_;
  std::function<size_t()> receivers_;
  std::string loadNote_;
  bool sentLoadPlayable_ = false;  // the host found the file of its own load order playable
  bool sending_ = false;           // an order of the host's own is under way
  bool answered_ = false;          // a report answered the quiet query under way
  int answerPerMille_ = 0;
};

}  // namespace layout_host

#endif
