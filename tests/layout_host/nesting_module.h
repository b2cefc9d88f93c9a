/*
 * What the host's unit tests share with nesting_module.c: a master handler
 * module whose event function hands every event to a hook of the test, so
 * that a test can call the access record's host functions, and the host
 * session itself, from inside an event call, as a plugin would.
 */
#ifndef QV_TESTS_HOST_NESTING_MODULE_H
#define QV_TESTS_HOST_NESTING_MODULE_H

#include "platform/host_api.h"

QV_EXTERN_C_BEGIN

/* Name of the module's one master handler server. */
#define NESTING_SERVER "Nester"

/* The module exports one of these as `nesting_hooks`; the test fills it in
 * after loading the module. Instances are numbered 1, 2, ... as they are
 * made. */
typedef struct NestingHooks {
  void* context; /* passed back to the hooks */
  /* Called from the event function of instance `instance`. */
  void (*event)(void* context, int instance, const MasterAccess* access);
  /* Called when instance `instance` is destroyed, before it is freed. */
  void (*destroyed)(void* context, int instance);
  /* Calls the module got for an instance that does not exist (never made,
   * or destroyed already). */
  int faults;
} NestingHooks;

QV_EXTERN_C_END

#endif
