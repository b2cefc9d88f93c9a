/*
 * Ring lookups go through one shared host function pointer.
 */
#include "control/host_link.h"

GlobalLookup* HostGlobal = nullptr;

RingService* LookUpRing() {
  // Calling through a null pointer is undefined.
  if (HostGlobal == nullptr) return nullptr;
  return static_cast<RingService*>(HostGlobal(HOST_RING_SERVICE, 0));
}
