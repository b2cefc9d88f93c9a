/* The thread's floating-point control words (see fp_state.h). */
#include "tests/support/fp_state.h"

#include <stdio.h>
#include <string.h>

#if defined(__i386__) || defined(__x86_64__)
#define QV_FP_X86 1
#endif

/* x87 control word: exception masks in bits 0-5 (invalid 0, denormal 1,
 * zero-divide 2, overflow 3, underflow 4, precision 5), precision in bits 8-9 (00: 24, 10: 53, 11:
 * 64 bits), rounding in bits 10-11. MXCSR: exception flags in bits 0-5, denormals-are-zero in bit
 * 6, masks in bits 7-12 in the same order (invalid 7, zero-divide 9, overflow 10), rounding in bits
 * 13-14, flush-to-zero in bit 15. Both units encode the rounding alike: 00 to nearest, 01 down, 10
 * up, 11 toward zero. */
enum {
  kX87Invalid = 1 << 0,
  kX87Denormal = 1 << 1,
  kX87ZeroDivide = 1 << 2,
  kX87Overflow = 1 << 3,
  kX87Underflow = 1 << 4,
  kX87Precision = 1 << 5,
  kX87PrecisionMask = 3 << 8,
  kX87RoundingShift = 10,
  kMxcsrFlags = 0x3F,
  kMxcsrDenormalsAreZero = 1 << 6,
  kMxcsrInvalid = 1 << 7,
  kMxcsrZeroDivide = 1 << 9,
  kMxcsrOverflow = 1 << 10,
  kMxcsrAllMasks = 0x3F << 7,
  kMxcsrRoundingShift = 13,
  kMxcsrFlushToZero = 1 << 15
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

/* The words a state text may hold after its precision. Each either sets
 * the rounding of both units (rounding >= 0) or changes bits of the x87
 * control word and of MXCSR. */
typedef struct StateWord {
  const char* name;
  int rounding;        /* 0 to 3 as both units encode it; -1: none */
  unsigned x87Clear;   /* x87 control word bits cleared */
  unsigned mxcsrClear; /* MXCSR bits cleared */
  unsigned mxcsrSet;   /* MXCSR bits set */
} StateWord;

static const StateWord kStateWords[] = {
    {"unmasked", -1, kX87Invalid | kX87ZeroDivide | kX87Overflow,
     kMxcsrInvalid | kMxcsrZeroDivide | kMxcsrOverflow, 0},
    {"all-unmasked", -1,
     kX87Invalid | kX87Denormal | kX87ZeroDivide | kX87Overflow | kX87Underflow | kX87Precision,
     kMxcsrAllMasks, 0},
    {"round-nearest", 0, 0, 0, 0},
    {"round-down", 1, 0, 0, 0},
    {"round-up", 2, 0, 0, 0},
    {"round-zero", 3, 0, 0, 0},
    {"ftz", -1, 0, 0, kMxcsrFlushToZero},
    {"daz", -1, 0, 0, kMxcsrDenormalsAreZero},
};

enum { kStateWordCount = sizeof kStateWords / sizeof kStateWords[0] };

/* The word that `text` begins with, up to the next comma or its end;
 * -1 when it is none. */
static int FindStateWord(const char* text, size_t length) {
  int i;
  for (i = 0; i < kStateWordCount; ++i) {
    if (strlen(kStateWords[i].name) == length && strncmp(text, kStateWords[i].name, length) == 0) {
      return i;
    }
  }
  return -1;
}

int QvParseFpState(const char* text, QvFpState base, QvFpState* state) {
  unsigned precisionBits;
  unsigned x87Control;
  unsigned mxcsr;
  int seen[kStateWordCount] = {0};
  int roundingSeen = 0;
  const char* next;
  if (strncmp(text, "24", 2) == 0) {
    precisionBits = 0u << 8;
  } else if (strncmp(text, "53", 2) == 0) {
    precisionBits = 2u << 8;
  } else if (strncmp(text, "64", 2) == 0) {
    precisionBits = 3u << 8;
  } else {
    return 0;
  }
  x87Control = (base.x87Control & ~(unsigned)kX87PrecisionMask) | precisionBits;
  mxcsr = base.mxcsr;
  for (next = text + 2; *next != '\0';) {
    const char* end;
    int index;
    const StateWord* word;
    if (*next != ',') return 0;
    ++next;
    end = strchr(next, ',');
    if (end == NULL) end = next + strlen(next);
    index = FindStateWord(next, (size_t)(end - next));
    if (index < 0 || seen[index]) return 0;
    seen[index] = 1;
    word = &kStateWords[index];
    if (word->rounding >= 0) {
      if (roundingSeen) return 0;
      roundingSeen = 1;
      x87Control = (x87Control & ~(3u << kX87RoundingShift)) |
                   ((unsigned)word->rounding << kX87RoundingShift);
      mxcsr = (mxcsr & ~(3u << kMxcsrRoundingShift)) |
              ((unsigned)word->rounding << kMxcsrRoundingShift);
    }
    x87Control &= ~word->x87Clear;
    mxcsr = (mxcsr & ~word->mxcsrClear) | word->mxcsrSet;
    next = end;
  }
  *state = base;
  state->x87Control = (unsigned short)x87Control;
  state->mxcsr = mxcsr;
  return 1;
}

void QvDescribeFpState(QvFpState state, char* buffer, unsigned size) {
  snprintf(buffer, size, "x87 0x%04X, MXCSR 0x%04X", (unsigned)state.x87Control, state.mxcsr);
}

int QvSameFpState(QvFpState a, QvFpState b) {
  return a.x87Control == b.x87Control && a.mxcsr == b.mxcsr;
}

unsigned QvGetSseFlags(void) {
#if QV_FP_X86
  unsigned int mxcsr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr & (unsigned)kMxcsrFlags;
#else
  return 0;
#endif
}

void QvSetSseFlags(unsigned flags) {
#if QV_FP_X86
  unsigned int mxcsr;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = (mxcsr & ~(unsigned)kMxcsrFlags) | (flags & (unsigned)kMxcsrFlags);
  __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
#else
  (void)flags;
#endif
}
