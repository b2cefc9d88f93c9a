// The host's communication ring: clients attach a callback to a topic and
// every message on that topic reaches each attached callback, in the order
// in which they attached. layout-host serves it to plugins; the recording
// host double (tests/support/fake_host.h) and the benchmarks' host deliver
// through it too, so that every test sees the delivery layout-host gives.
//
// Delivery rules that plugins rely on:
//  - only the clients attached to a message's topic hear it;
//  - a client detached during a delivery (by itself or by another callback)
//    is not called afterwards, not even later in the same delivery;
//  - a client attached during a delivery hears only later messages;
//  - a callback may send a message of its own; it is delivered at once,
//    nested inside the current delivery;
//  - attaching the same client data to the same topic again only replaces
//    its callback; it keeps its place in the order.
// The event data belongs to the sender and is passed through untouched; the
// port data handed to the callbacks is null. Delivery allocates nothing.
//
// The host may also take the messages of one topic and code for itself for
// a while (BeginCapture): they then reach its one callback and no attached
// client at all, as if they had never been sent. It asks a plugin for its
// position that way for its own display, which no peer may hear of.
#ifndef QV_STANDIN_RING_RING_H
#define QV_STANDIN_RING_RING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_api.h"

namespace layout_host {

class CommunicationRing {
 public:
  // One client's attachment to a topic.
  struct Attachment {
    std::string topic;
    void* clientData;
    RingCallback* callback;
  };

  void Attach(const char* topic, void* clientData, RingCallback* callback);
  void Detach(const char* topic, void* clientData);
  void Message(const char* topic, int32_t eventCode, void* eventData);

  // Until EndCapture, every message on `topic` with `eventCode` goes to
  // `callback` (with `clientData`) instead of to the attached clients; other
  // messages are delivered as ever. A capture replaces the one before.
  void BeginCapture(const char* topic, int32_t eventCode, void* clientData, RingCallback* callback);
  void EndCapture();

  // Clients attached to `topic` right now.
  size_t AttachedCount(const char* topic) const;
  // Whether `clientData` is attached to any topic.
  bool IsAttached(const void* clientData) const;
  // Every attachment of the moment, in attach order.
  std::vector<Attachment> Attachments() const;
  // Detaches `clientData` from every topic; returns how many attachments
  // it had.
  size_t DetachEverywhere(const void* clientData);

 private:
  struct Client {
    Attachment attachment;
    bool attached;
  };
  void DropDetached();

  struct Capture {
    std::string topic;
    int32_t eventCode;
    void* clientData;
    RingCallback* callback;  // null while nothing is captured
  };

  std::vector<Client> clients_;  // in attach order
  Capture capture_ = {"", 0, nullptr, nullptr};
  int deliveryDepth_ = 0;         // nesting of Message calls under way
  bool detachedWaiting_ = false;  // some entry is detached but still listed
};

// The service record that the global lookup hands to plugins; its
// operations act on `ring`. Only one ring serves the record at a time.
RingService* RingServiceFor(CommunicationRing* ring);

// The host's global lookup: the ring's record for "LW Communication Ring"
// (once RingServiceFor has named a ring), null for every other name.
void* QV_HOSTCALL HostGlobalLookup(const char* name, int useMode);

}  // namespace layout_host

#endif
