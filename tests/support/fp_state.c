/* The thread's floating-point control words (see fp_state.h). */
#include "tests/support/fp_state.h"

#include <stdio.h>
#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#define QV_FP_X86 1
#endif

/* x87 control word: exception masks in bits 0-5 (invalid 0, zero-divide 2,
 * overflow 3), precision in bits 8-9 (00: 24, 10: 53, 11: 64 bits). MXCSR:
 * exception flags in bits 0-5, masks in bits 7-12 (invalid 7, zero-divide 9,
 * overflow 10). */
enum {
  kX87Invalid = 1 << 0,
  kX87ZeroDivide = 1 << 2,
  kX87Overflow = 1 << 3,
  kX87PrecisionMask = 3 << 8,
  kMxcsrFlags = 0x3F,
  kMxcsrInvalid = 1 << 7,
  kMxcsrZeroDivide = 1 << 9,
  kMxcsrOverflow = 1 << 10
};

QvFpState QvGetFpState(void) {
  QvFpState state = {0, 0};
#if QV_FP_X86
  unsigned short control;
  unsigned int mxcsr;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  state.x87Control = control;
  state.mxcsr = mxcsr & ~(unsigned)kMxcsrFlags;
#endif
  return state;
}

void QvSetFpState(QvFpState state) {
#if QV_FP_X86
  unsigned short control = state.x87Control;
  unsigned int mxcsr = state.mxcsr & ~(unsigned)kMxcsrFlags;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control));
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
#else
  (void)state;
#endif
}

int QvParseFpState(const char* text, QvFpState base, QvFpState* state) {
  unsigned precisionBits;
  if (strncmp(text, "24", 2) == 0) {
    precisionBits = 0u << 8;
  } else if (strncmp(text, "53", 2) == 0) {
    precisionBits = 2u << 8;
  } else if (strncmp(text, "64", 2) == 0) {
    precisionBits = 3u << 8;
  } else {
    return 0;
  }
  *state = base;
  state->x87Control =
      (unsigned short)((state->x87Control & ~(unsigned)kX87PrecisionMask) | precisionBits);
  if (strcmp(text + 2, ",unmasked") == 0) {
    state->x87Control = (unsigned short)(state->x87Control &
                                         ~(unsigned)(kX87Invalid | kX87ZeroDivide | kX87Overflow));
    state->mxcsr &= ~(unsigned)(kMxcsrInvalid | kMxcsrZeroDivide | kMxcsrOverflow);
  } else if (text[2] != '\0') {
    return 0;
  }
  return 1;
}

void QvDescribeFpState(QvFpState state, char* buffer, unsigned size) {
  snprintf(buffer, size, "x87 0x%04X, MXCSR 0x%04X", (unsigned)state.x87Control, state.mxcsr);
}

int QvSameFpState(QvFpState a, QvFpState b) {
  return a.x87Control == b.x87Control && a.mxcsr == b.mxcsr;
}
