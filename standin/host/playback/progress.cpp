#include "standin/host/playback/progress.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace layout_host {

std::string FormatMinutesSeconds(long long ms) {
  if (ms < 0) ms = 0;
  long long seconds = ms / 1000;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", seconds / 60, seconds % 60);
  return buffer;
}

std::string ProgressBar(int perMille, int width) {
  if (width < 1) width = 1;
  int clamped = std::clamp(perMille, 0, 1000);
  int filled = static_cast<int>(static_cast<long long>(clamped) * width / 1000);
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '-') + "]";
}

std::string FitProgressLine(int perMille, long long lengthMs, const std::string& state, int width) {
  constexpr int kWidestBar = 30;
  constexpr int kNarrowestBar = 10;
  const int clamped = std::clamp(perMille, 0, 1000);
  const std::string tail = state.empty() ? "" : " " + state;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", clamped / 10.0);  // fixed width: no jitter
  char plainPercent[16];
  std::snprintf(plainPercent, sizeof plainPercent, "%.1f%%", clamped / 10.0);
  char wholePercent[16];
  std::snprintf(wholePercent, sizeof wholePercent, "%d%%", clamped / 10);

  std::string times;
  std::string shortTimes;
  if (lengthMs >= 0) {
    // A report of N thousandths stands for anything from N to N+1 of them;
    // the middle of that span is shown, so whole seconds do not lag behind.
    long long position = std::min(lengthMs, (lengthMs * (2 * clamped + 1)) / 2000);
    times = FormatMinutesSeconds(position) + " / " + FormatMinutesSeconds(lengthMs) + " ";
    shortTimes = FormatMinutesSeconds(position) + "/" + FormatMinutesSeconds(lengthMs);
  }
  // With a bar: as many cells as fit, within the widest and narrowest bars.
  const std::string afterBar = std::string(" ") + percent + tail;
  const int room = width - static_cast<int>(times.size() + 2 + afterBar.size());
  if (room >= kNarrowestBar) {
    return times + ProgressBar(perMille, std::min(room, kWidestBar)) + afterBar;
  }
  // Then the parts go in the order the README gives: the bar (above), the
  // long times for the short ones, then everything but the percentage (the
  // times first, the state after them).
  std::vector<std::string> forms;
  if (!times.empty()) {
    forms.push_back(times + plainPercent + tail);
    forms.push_back(shortTimes + " " + plainPercent + tail);
  }
  forms.push_back(plainPercent + tail);
  forms.push_back(plainPercent);
  forms.push_back(wholePercent);
  for (const std::string& form : forms) {
    if (static_cast<int>(form.size()) <= width) return form;
  }
  return "";
}

}  // namespace layout_host
