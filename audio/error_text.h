// Texts of the sound library's error codes.
#ifndef QV_AUDIO_ERROR_TEXT_H
#define QV_AUDIO_ERROR_TEXT_H

#include <cstdint>

// The fixed text of an error code from FSOUND_GetError: codes 0 to 18 have
// their own text, every other code (negative ones included) "Unknown error".
// Never null; the text belongs to the module and lives as long as it.
const char* AudioErrorText(int32_t code);

#endif
