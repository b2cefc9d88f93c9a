/*
 * Checks the text given for an audio error code in two ways: a table pairs codes with their exact
 * wording, and separate tests look at pointer identity, final punctuation and character range. The
 * table and the list of codes in the punctuation test state the same wording twice, so a changed
 * ending has to be changed in both.
 */
#include "audio/error_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct ErrorTextCase {
  int32_t code;
  const char* text;
};

// Codes 0 to 18 have texts of their own; 19, the negative codes and the extremes of the type share
// the fallback. Spacing counts: code 12 ends in a space.
const ErrorTextCase kErrorTexts[] = {
    {0, "No errors"},
    {1, "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first."},
    {2, "This command failed because FSOUND_Init was not called"},
    {3, "Error initializing output device."},
    {4, "The output device is already in use and cannot be reused."},
    {5, "Playing the sound failed."},
    {6,
     "Soundcard does not support the features needed for this soundsystem (16bit stereo "
     "output)"},
    {7, "Error setting cooperative level for hardware."},
    {8, "Error creating hardware sound buffer."},
    {9, "File not found"},
    {10, "Unknown file format"},
    {11, "Error loading file"},
    {12, "Not enough memory "},
    {13, "The version number of this file format is not supported"},
    {14, "An invalid parameter was passed to this function"},
    {15, "Tried to use an EAX command on a non EAX enabled channel or output."},
    {16, "Failed to allocate a new channel"},
    {17, "Recording not supported on this device"},
    {18, "Required Mediaplayer codec is not installed"},
    {19, "Unknown error"},
    {1000, "Unknown error"},
    {-1, "Unknown error"},
    {std::numeric_limits<int32_t>::min(), "Unknown error"},
    {std::numeric_limits<int32_t>::max(), "Unknown error"},
};

class AudioErrorTextTable : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(AudioErrorTextTable, GivesTheFixedTextOfTheCode) {
  const char* text = AudioErrorText(GetParam().code);
  // Stops here on null, before the text is compared.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, AudioErrorTextTable, ::testing::ValuesIn(kErrorTexts));

TEST(AudioErrorText, TextsAreConstantAndTheSameOnEveryCall) {
  // Compares the pointers, not the characters, so an equal text in another buffer fails; -7 and 19
  // must likewise share one fallback string.
  EXPECT_EQ(AudioErrorText(5), AudioErrorText(5));
  EXPECT_EQ(AudioErrorText(-7), AudioErrorText(19));
}

TEST(AudioErrorText, OnlyTheDocumentedTextsEndWithAFullStop) {
  for (int32_t code = 0; code <= 18; ++code) {
    const std::string text = AudioErrorText(code);
    // back() on an empty string is undefined, hence the check first. Code 12 gives false, its last
    // character being a space.
    const bool fullStop = !text.empty() && text.back() == '.';
    const bool expected =
        code == 1 || code == 3 || code == 4 || code == 5 || code == 7 || code == 8 || code == 15;
    EXPECT_EQ(fullStop, expected) << "code " << code << ": \"" << text << "\"";
    // Printable ASCII only; a byte of 0x80 or more fails whether char is signed (negative) or
    // unsigned.
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "code " << code;
  }
}

}  // namespace
