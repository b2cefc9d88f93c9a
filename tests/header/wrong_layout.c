/* The peer header built from other types, as a compiler with other type
 * sizes would build it: the header's layout checks must stop the build.
 * WRONG_TEXT: the text's elements are 2 bytes, so the text is 160 bytes.
 * WRONG_VALUE: the value is an 8-byte double, so the record is 88 bytes. */
#include <limits.h>
#include <stddef.h>

#ifdef __clang__
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#if defined(WRONG_TEXT)
#define char short
#elif defined(WRONG_VALUE)
#define int double
#endif

#include "control/control_message.h"
