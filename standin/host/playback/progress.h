// The progress line drawn from the plugin's Time reports: the position in
// thousandths of the length, shown as mm:ss of the file's length when the
// host knows it, with a bar.
#ifndef LAYOUT_HOST_PROGRESS_H
#define LAYOUT_HOST_PROGRESS_H

#include <string>

namespace layout_host {

// "m:ss" style text for a time in milliseconds: "00:00", "03:07",
// "61:01" (minutes are not wrapped into hours). Negative times show 00:00.
std::string FormatMinutesSeconds(long long ms);

// A bar of `width` cells, "[#####-----]", filled for `perMille` of 1000
// (clamped to 0..1000).
std::string ProgressBar(int perMille, int width);

// A width that every form of the line fits.
constexpr int kUnlimitedWidth = 1 << 20;

// The longest form of the line, with `state` ("playing", "paused", ...; ""
// for none) after it, that fits in `width` columns, or "" when none fits:
//   "01:23 / 03:00 [########------]  46.1% playing"  bar of 30 cells, or
//                                                   fewer down to 10
//   "01:23 / 03:00 46.1% playing"                    no bar
//   "01:23/03:00 46.1% playing"                      short times
//   "46.1% playing"                                  no times
//   "46.1%"                                          the percentage alone
//   "46%"
// Without a known length the forms are "[####----]  46.1% playing",
// "46.1% playing", "46.1%" and "46%". The forms with a bar pad the
// percentage to five places, so the line keeps its width as it runs. The
// time shown is the middle of the thousandth reported.
std::string FitProgressLine(int perMille, long long lengthMs, const std::string& state, int width);

}  // namespace layout_host

#endif
