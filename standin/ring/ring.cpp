#include "standin/ring/ring.h"

#include <algorithm>
#include <cstring>

namespace layout_host {

void CommunicationRing::Attach(const char* topic, void* clientData, RingCallback* callback) {
  if (topic == nullptr || callback == nullptr) return;  // nothing that could be called
  for (Client& client : clients_) {
    if (client.attached && client.attachment.clientData == clientData &&
        client.attachment.topic == topic) {
      client.attachment.callback = callback;
      return;
    }
  }
  clients_.push_back(Client{Attachment{topic, clientData, callback}, true});
}

void CommunicationRing::Detach(const char* topic, void* clientData) {
  if (topic == nullptr) return;
  for (Client& client : clients_) {
    if (client.attachment.clientData == clientData && client.attachment.topic == topic) {
      client.attached = false;
      detachedWaiting_ = true;
    }
  }
  DropDetached();
}

void CommunicationRing::BeginCapture(const char* topic, int32_t eventCode, void* clientData,
                                     RingCallback* callback) {
  capture_ = Capture{topic != nullptr ? topic : "", eventCode, clientData, callback};
}

void CommunicationRing::EndCapture() { capture_.callback = nullptr; }

void CommunicationRing::Message(const char* topic, int32_t eventCode, void* eventData) {
  if (topic == nullptr) return;
  if (capture_.callback != nullptr && eventCode == capture_.eventCode && capture_.topic == topic) {
    capture_.callback(capture_.clientData, nullptr, eventCode, eventData);
    return;
  }
  // Only the clients present when the message starts hear it. The list may
  // grow while callbacks run, so entries are read by index and copied out
  // before each call.
  const size_t count = clients_.size();
  ++deliveryDepth_;
  for (size_t i = 0; i < count; ++i) {
    // One pass of strcmp: the string's own comparison with a C text first
    // measures the text's length. A topic holds no zero byte before its end.
    if (!clients_[i].attached || std::strcmp(clients_[i].attachment.topic.c_str(), topic) != 0) {
      continue;
    }
    RingCallback* callback = clients_[i].attachment.callback;
    void* clientData = clients_[i].attachment.clientData;
    callback(clientData, nullptr, eventCode, eventData);
  }
  --deliveryDepth_;
  DropDetached();
}

size_t CommunicationRing::AttachedCount(const char* topic) const {
  if (topic == nullptr) return 0;
  return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const Client& c) {
    return c.attached && c.attachment.topic == topic;
  }));
}

bool CommunicationRing::IsAttached(const void* clientData) const {
  return std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
    return c.attached && c.attachment.clientData == clientData;
  });
}

std::vector<CommunicationRing::Attachment> CommunicationRing::Attachments() const {
  std::vector<Attachment> attachments;
  for (const Client& client : clients_) {
    if (client.attached) attachments.push_back(client.attachment);
  }
  return attachments;
}

size_t CommunicationRing::DetachEverywhere(const void* clientData) {
  size_t n = 0;
  for (Client& client : clients_) {
    if (client.attached && client.attachment.clientData == clientData) {
      client.attached = false;
      detachedWaiting_ = true;
      ++n;
    }
  }
  DropDetached();
  return n;
}

void CommunicationRing::DropDetached() {
  // Entries are removed only when no delivery is walking the list, so the
  // indexes of a delivery under way stay valid; a delivery that detached no
  // one (the usual case) leaves the list without walking it.
  if (deliveryDepth_ != 0 || !detachedWaiting_) return;
  detachedWaiting_ = false;
  clients_.erase(
      std::remove_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.attached; }),
      clients_.end());
}

namespace {

CommunicationRing* g_servedRing = nullptr;  // the ring behind g_ringService

void QV_HOSTCALL RingAttach(const char* topic, void* clientData, RingCallback* callback) {
  if (g_servedRing != nullptr) g_servedRing->Attach(topic, clientData, callback);
}

void QV_HOSTCALL RingDetach(const char* topic, void* clientData) {
  if (g_servedRing != nullptr) g_servedRing->Detach(topic, clientData);
}

void QV_HOSTCALL RingMessage(const char* topic, int32_t eventCode, void* eventData) {
  if (g_servedRing != nullptr) g_servedRing->Message(topic, eventCode, eventData);
}

RingService g_ringService = {RingAttach, RingDetach, RingMessage};

}  // namespace

RingService* RingServiceFor(CommunicationRing* ring) {
  g_servedRing = ring;
  return &g_ringService;
}

void* QV_HOSTCALL HostGlobalLookup(const char* name, int /*useMode*/) {
  if (name == nullptr || g_servedRing == nullptr) return nullptr;
  if (std::strcmp(name, HOST_RING_SERVICE) == 0) return &g_ringService;
  return nullptr;
}

}  // namespace layout_host
