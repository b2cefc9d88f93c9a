/*
 * The floating-point control words of the calling thread, as a host may
 * leave them: the x87 unit's precision, rounding and exception masks, and
 * the SSE unit's rounding, exception masks, flush-to-zero and
 * denormals-are-zero (MXCSR). Tests set hostile states with these around the
 * plugin's entry points and check that the plugin leaves them as found.
 *
 * A state is written as the x87 precision in bits (24, 53 or 64), then any of
 * these words, each after a comma, in any order, each at most once:
 *
 *   unmasked      the invalid-operation, division-by-zero and overflow
 *                 exceptions unmasked in both units
 *   all-unmasked  every exception unmasked in both units (the three above
 *                 and denormal operand, underflow and inexact result), so
 *                 that any floating-point operation that does not give its
 *                 exact result raises; for runs around the plugin's calls
 *                 only, as the runtimes' own arithmetic would raise
 *   round-nearest rounding to nearest, ties to even, in both units
 *   round-zero    rounding toward zero, in both units
 *   round-down    rounding toward minus infinity, in both units
 *   round-up      rounding toward plus infinity, in both units
 *   ftz           SSE flush-to-zero: subnormal results become zeros
 *   daz           SSE denormals-are-zero: subnormal operands read as zeros
 *
 * At most one rounding word may be given. For example "53,unmasked",
 * "24,round-zero" or "64,unmasked,round-up,ftz,daz". What the text does not
 * name stays as in the state it is derived from. On other processors than
 * x86 the functions do nothing.
 */
#ifndef QV_TESTS_UNIT_FP_STATE_H
#define QV_TESTS_UNIT_FP_STATE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvFpState {
  unsigned short x87Control; /* the x87 control word */
  unsigned int mxcsr;        /* MXCSR without its exception flags */
} QvFpState;

/* Environment variable from which test programs read a state to run under. */
#define QV_FP_STATE_VARIABLE "QV_TEST_FP_STATE"

/* What a state text may hold, for messages that refuse one. */
#define QV_FP_STATE_GRAMMAR                                                                   \
  "24, 53 or 64, then any of ,unmasked ,all-unmasked ,round-nearest ,round-zero ,round-down " \
  ",round-up ,ftz ,daz"

/* The thread's current state. */
QvFpState QvGetFpState(void);
/* Makes `state` the thread's state; pending exception flags are cleared
 * first, so that unmasking them raises nothing by itself. */
void QvSetFpState(QvFpState state);
/* The state a text names, derived from `base` (what the text does not name
 * stays as it is); 0 when the text is not a state. */
int QvParseFpState(const char* text, QvFpState base, QvFpState* state);
/* Writes the state as "x87 0x027F, MXCSR 0x1F80" into `buffer`. */
void QvDescribeFpState(QvFpState state, char* buffer, unsigned size);
/* 1 when the two states are the same. */
int QvSameFpState(QvFpState a, QvFpState b);

/* The SSE unit's exception flags (MXCSR bits 0-5: invalid, denormal,
 * zero-divide, overflow, underflow, precision), which QvFpState leaves out,
 * and setting them; setting a flag raises nothing, even when unmasked. */
unsigned QvGetSseFlags(void);
void QvSetSseFlags(unsigned flags);

#ifdef __cplusplus
}
#endif

#endif
