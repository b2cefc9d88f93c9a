/*
 * The floating-point control words of the calling thread, as a host may
 * leave them: the x87 unit's precision and exception masks, and the SSE
 * unit's exception masks (MXCSR). Tests set hostile states with these around
 * the plugin's entry points and check that the plugin leaves them as found.
 *
 * A state is written "PRECISION" or "PRECISION,unmasked": the x87 precision
 * in bits (24, 53 or 64) and, with "unmasked", the invalid-operation,
 * division-by-zero and overflow exceptions unmasked in both units. On other
 * processors than x86 the functions do nothing.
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

/* The thread's current state. */
QvFpState QvGetFpState(void);
/* Makes `state` the thread's state; pending exception flags are cleared
 * first, so that unmasking them raises nothing by itself. */
void QvSetFpState(QvFpState state);
/* The state a text names, derived from `base` (rounding and the other masks
 * stay as they are); 0 when the text is not a state. */
int QvParseFpState(const char* text, QvFpState base, QvFpState* state);
/* Writes the state as "x87 0x027F, MXCSR 0x1F80" into `buffer`. */
void QvDescribeFpState(QvFpState state, char* buffer, unsigned size);
/* 1 when the two states are the same. */
int QvSameFpState(QvFpState a, QvFpState b);

#ifdef __cplusplus
}
#endif

#endif
