// The master handler's instances: creation (which starts the sound library
// and attaches the instance to the ring), destruction (which detaches and
// frees it, ends the shared stream and closes the sound library), the
// description line, and the callbacks that do nothing.
#ifndef QV_HOST_INSTANCE_H
#define QV_HOST_INSTANCE_H

#include <cstdint>

#include "control/handler_instance.h"
#include "platform/host_api.h"

// Starts the sound library (every call, whether or not another instance has
// started it); on failure prints "Error!" and the error's text, closes the
// library again and stores "fserr" in *errorText. Sets the stream buffer in
// either case.
void StartAudioSystem(const char** errorText);
// Closes the sound library for all instances.
void ShutDownAudioSystem();

// Instance-functions table slots. CreateInstance returns null (and stores
// "Couldn't allocate instance data!") when no instance could be allocated.
void* QV_HOSTCALL CreateInstance(void* priv, void* context, const char** errorText);
void QV_HOSTCALL DestroyInstance(void* instance);
// The instance's own description text, valid until it is destroyed.
const char* QV_HOSTCALL DescribeInstance(void* instance);

// Does nothing and returns zero: a null error text through the copy, load and
// save slots, a flags word of 0 through the flags slot. One overload per slot
// type, so that the host calls each through a pointer of its own type.
const char* QV_HOSTCALL NullCallback(void* instance, void* source);            // copy
const char* QV_HOSTCALL NullCallback(void* instance, const void* loadOrSave);  // load, save
uint32_t QV_HOSTCALL NullCallback(void* instance);                             // flags

#endif
