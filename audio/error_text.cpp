#include "audio/error_text.h"

#include "platform/fsound_errors.h"

namespace {

// Indexed by error code: the texts of the one error table, in its order.
#define QV_ERROR_TEXT_ROW(NAME, CODE, TEXT) TEXT,
constexpr const char* kErrorTexts[] = {QV_FSOUND_ERROR_TABLE(QV_ERROR_TEXT_ROW)};
#undef QV_ERROR_TEXT_ROW
#define QV_ERROR_CODE_ROW(NAME, CODE, TEXT) CODE,
constexpr int kErrorCodes[] = {QV_FSOUND_ERROR_TABLE(QV_ERROR_CODE_ROW)};
#undef QV_ERROR_CODE_ROW
constexpr std::uint32_t kErrorTextCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
static_assert(kErrorTextCount == 19, "codes 0 to 18");

constexpr bool RowsInCodeOrder() {
  for (std::uint32_t i = 0; i < kErrorTextCount; ++i)
    if (kErrorCodes[i] != static_cast<int>(i)) return false;
  return true;
}
static_assert(RowsInCodeOrder(), "row k of the table is code k");

}  // namespace

const char* AudioErrorText(int32_t code) {
  const auto index = static_cast<std::uint32_t>(code);  // negative codes become large
  return index < kErrorTextCount ? kErrorTexts[index] : "Unknown error";
}
