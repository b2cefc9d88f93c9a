#include "progress.h"

#include <algorithm>
#include <cstdio>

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

std::string ProgressLine(int perMille, long long lengthMs, int barWidth) {
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", std::clamp(perMille, 0, 1000) / 10.0);
  std::string bar = ProgressBar(perMille, barWidth);
  if (lengthMs < 0) return bar + " " + percent;
  // A report of N thousandths stands for anything from N to N+1 of them;
  // the middle of that span is shown, so whole seconds do not lag behind.
  long long position =
      std::min(lengthMs, (lengthMs * (2 * std::clamp(perMille, 0, 1000) + 1)) / 2000);
  return FormatMinutesSeconds(position) + " / " + FormatMinutesSeconds(lengthMs) + " " + bar +
         " " + percent;
}

}  // namespace layout_host
