/*
 * Turns one typed line at a time into a ring order, a host command or a change of instances.
 * RunLine finds the first word in kCommands and calls that row's method with the rest of the line,
 * both trimmed and verbatim. The method checks its arguments before it acts through session_, so a
 * refused line sends nothing. A failure travels back as false with a text in *error, which RunLine
 * prints. Remarks that do not fail the line go through Note, which relies on the where_ that
 * RunLine stored beforehand.
 */
#include "standin/host/console.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/double_arithmetic.h"
#include "control/control_message.h"
#include "control/decimal_number.h"
#include "standin/host/playback/audio_check.h"
#include "standin/host/session/host_session.h"
#include "standin/host/system/interrupt.h"
#include "standin/host/system/output.h"

namespace layout_host {

namespace {

// Only space and tab separate words; a carriage return or other control character counts as part
// of a word.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Text made only of blanks gives an empty string: begin reaches end, and the second loop has
// nothing left to do.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Plain comparisons make this independent of the locale and well defined for bytes above 127,
// where the C function would need a cast.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII capitals only; the bytes of any other character pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits from `a` to `b`: letters added, dropped or changed, and two
// neighbours swapped (the optimal string alignment distance), case ignored.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of `a` and the first j letters of `b`, so
  // the last cell is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Against an empty prefix the only way is to drop or add every letter, so the edges count up
  // from 0.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      // The cheapest of dropping a letter of `a`, adding one of `b`, or changing one into the
      // other, which is free when they match.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // The last two letters are the same pair crosswise. "laod" against "load" costs 1 this way,
      // where two changes would cost 2. The tests on i and j keep the indices from going below 0.
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
          Lower(a[i - 2]) == Lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What the sound library does with values outside its range (see the notes
// in Frequency, Seek and Volume).
constexpr int32_t kSlowestHertz = 100;
constexpr int32_t kFastestHertz = 705600;
constexpr int32_t kFullVolume = 255;

}  // namespace

// Takes an optional sign and decimal digits, with no blanks around them. *value is written only on
// success, so a caller's default survives a refusal.
bool ParseInt32(const std::string& text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  // The sign is consumed in the same step that records it; an empty text or a lone sign then ends
  // at the next check.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Stopping inside the loop keeps long digit strings from overflowing the 64-bit sum. The limit
    // is one above INT32_MAX because the sign is applied later and -2147483648 is valid.
    if (magnitude > static_cast<long long>(INT32_MAX) + 1) return false;
  }
  long long result = negative ? -magnitude : magnitude;
  // Here 2147483648 without a minus sign is refused, having passed the looser limit in the loop.
  if (result > INT32_MAX || result < INT32_MIN) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

// Accepts sign, digits, point and exponent in the usual decimal form, and leaves *value alone on
// failure. The range is not limited to 0 to 1: callers judge that themselves.
bool ParseFraction(const std::string& text, double* value) {
  // Checked by hand first: strtod would also take hex, inf and nan.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "-" do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  double parsed = std::strtod(text.c_str(), nullptr);
  // A well-formed text can still be too large for a double: "1e999" gives infinity and is refused
  // here.
  if (!std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// Predicts what a seek will do, for the user to read; it sends nothing. Empty means there is
// nothing to remark on, which covers an ordinary fraction and also text that is no fraction. A
// negative length stands for unknown.
std::string SeekNote(const std::string& text, long long lengthMs) {
  double fraction = 0.0;
  if (!ParseFraction(text, &fraction)) return "";
  const std::string sent = text + " is sent as typed; ";
  if (lengthMs < 0 || lengthMs > INT32_MAX) {
    // No length to compute with: the rule as fractions give it.
    if (fraction < 1.0 && fraction >= 0.0) return "";
    return sent + "the sound library refuses a seek " +
           (fraction < 0.0 ? "below 0" : "to the end or beyond (1 or more)") +
           " and the position stays where it was";
  }
  // The plugin's own reading of the text and its own product.
  const int32_t length = static_cast<int32_t>(lengthMs);
  // The size passed includes the terminating null that c_str() supplies.
  const double value = ParseDecimalNumber(text.c_str(), text.size() + 1);
  const int32_t ms = TruncatedProduct(value, length);
  const bool below = ms < 0;
  // A stream of 0 ms has no valid position at all: even a seek to 0 counts as beyond it.
  const bool beyond = ms >= length;
  // The product alone does not settle it. -0.0001 of 1000 ms truncates to 0, which is within the
  // stream, yet the value is below 0, so the user still gets a note.
  if (!below && !beyond && value >= 0.0 && value < 1.0) return "";
  std::string note = sent + "the plugin seeks to " + std::to_string(ms) + " ms of the " +
                     std::to_string(length) +
                     " ms stream (the fraction of its length in whole milliseconds, truncated "
                     "toward zero), ";
  if (!below && !beyond) return note + "a time the sound library takes";
  return note + "and the sound library refuses a seek " +
         (below ? "below 0" : "to the end or beyond") + ": the position stays where it was";
}

// Splits at blanks, with double quotes to keep blanks inside an argument. On failure *args may
// already hold the arguments before the bad one, so callers must not use it then.
bool SplitArguments(const std::string& text, std::vector<std::string>* args, std::string* error) {
  args->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    // Trailing blanks end here instead of producing an extra empty argument.
    if (i == text.size()) break;
    std::string arg;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Inside quotes a backslash escapes only a quote or another backslash. Before any other
        // character it stays as it is, so "C:\music" comes through whole.
        if (c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) c = text[i++];
        arg += c;
      }
      if (!closed) {
        *error = "a quoted text has no closing \"";
        return false;
      }
      // Text glued to a closing quote, as in "a"b, is refused instead of being split or joined by
      // guesswork.
      if (i < text.size() && !IsBlank(text[i])) {
        *error = "a quoted text must be followed by a blank";
        return false;
      }
    } else {
      while (i < text.size() && !IsBlank(text[i])) arg += text[i++];
    }
    // A pair of quotes with nothing between them still adds an argument, which lets `send 5 "" 7`
    // give a value with an empty text.
    args->push_back(arg);
  }
  return true;
}

// The one list of commands: `help` prints it, usage errors quote it, and
// RunLine looks each line's first word up in it.
const Console::Command Console::kCommands[] = {
    {"load", "PATH",
     "load the file at PATH and play it (order 2); the sound library plays WAV (8- and 16-bit, "
     "ADPCM, u-law, A-law), AIFF, Ogg Vorbis and MP3",
     &Console::Load},
    {"freq", "HZ", "set the playback frequency in hertz (order 3)", &Console::Frequency},
    {"seek", "FRACTION",
     "go to that fraction of the length, 0.5 = the middle (order 4); the sound library ignores "
     "a seek to 1 or beyond, or below 0",
     &Console::Seek},
    {"pause", "", "pause, or resume when paused (order 5)", &Console::Pause},
    {"stop", "", "stop (order 6); the position stays where it stopped", &Console::Stop},
    {"restart", "", "play again from the start, at the rate and volume set before (order 7)",
     &Console::Restart},
    {"volume", "N", "set the volume, 0-255 (order 8)", &Console::Volume},
    {"send", "CODE [TEXT] [VALUE]", "send any order; \"quote\" a TEXT with blanks", &Console::Send},
    {"exec", "COMMAND...", "execute a host command: the rest of the line, as typed",
     &Console::Exec},
    {"time", "",
     "exec " CTL_REPORT_COMMAND ": the plugin reports its position (Time N), which in real "
     "time lags the sound by about 160 ms",
     &Console::Time},
    {"add", "[SERVER]",
     "make an instance of SERVER (default: the first loaded server); a new instance of the "
     "plugin starts the sound library again for every instance, which stops the sound until a "
     "restart or a load",
     &Console::Add},
    {"remove", "[K]",
     "destroy instance K (default: the newest); destroying an instance of the plugin ends the "
     "stream and closes the sound library for every instance left, until the next add",
     &Console::Remove},
    {"list", "",
     "show each instance as K: server: description line; a file that does not play because "
     "the sound library closed is marked so",
     &Console::List},
    {"wait", "MS", "let MS milliseconds of playback pass", &Console::Wait},
    {"help", "", "show this table", &Console::Help},
    {"quit", "", "destroy all instances and leave", &Console::Quit},
};

// Gives "load PATH" for a command with arguments and just "pause" for one without, so no blank
// trails the name.
std::string Console::Command::Usage() const {
  std::string usage = name;
  if (*arguments != '\0') usage += std::string(" ") + arguments;
  return usage;
}

// The match is exact, case included: "Load" is not found here, but NearestCommand ignores case and
// will suggest "load". The pointer leads into the static table and stays valid; null means no such
// command.
const Console::Command* Console::FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Builds the rows from the command table, so a new row there shows up in the help without further
// work.
std::vector<std::string> Console::HelpLines(int width) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Command& command : kCommands) rows.emplace_back(command.Usage(), command.description);
  return TwoColumns(rows, 26, width);
}

// Suggests a command for a mistyped word, or gives an empty string when none is close enough.
std::string Console::NearestCommand(const std::string& word) {
  // Short words get one edit and longer ones two; with more, a short word would match almost
  // anything.
  const size_t most = word.size() <= 4 ? 1 : 2;
  const Command* nearest = nullptr;
  // Starting one above the limit means the comparison in the loop also enforces the limit. As that
  // comparison is strict, the earlier row wins a tie.
  size_t nearestDistance = most + 1;
  for (const Command& command : kCommands) {
    const size_t distance = EditDistance(word, command.name);
    if (distance < nearestDistance) {
      nearest = &command;
      nearestDistance = distance;
    }
  }
  // A suggestion must cost fewer edits than the word has letters, so that it never replaces the
  // word entirely.
  return nearest != nullptr && nearestDistance < word.size() ? nearest->name : "";
}

// Runs one line and tells whether it succeeded; false means an error was printed, not that the
// console should stop. `where` is put before each message as it stands, so it must bring its own
// separator.
bool Console::RunLine(const std::string& rawLine, const std::string& where) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A NUL cannot travel in an order's text and is no part of a command:
  // the line is refused whole rather than run cut short.
  const size_t nul = line.find('\0');
  if (nul != std::string::npos) {
    // Columns are counted from 1, hence the added one.
    output_.Error(where + "the line holds a NUL byte at column " + std::to_string(nul + 1) +
                  ", so it is not run");
    return false;
  }
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  // Blank lines and comments succeed without doing anything. A # starts a comment only as the
  // first character that is not blank; later in the line it is ordinary text.
  if (start == line.size() || line[start] == '#') return true;

  size_t wordEnd = start;
  while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
  std::string word = line.substr(start, wordEnd - start);
  size_t restStart = wordEnd;
  while (restStart < line.size() && IsBlank(line[restStart])) ++restStart;
  std::string verbatim = line.substr(restStart);

  // Must be set before the command runs, because Note reads it while the command's method is
  // working.
  where_ = where;
  std::string error;
  const Command* command = FindCommand(word);
  if (command == nullptr) {
    const std::string nearest = NearestCommand(word);
    error = "unknown command \"" + word + "\"" +
            (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)") +
            "; the commands are";
    for (const Command& known : kCommands) error += std::string(" ") + known.name;
    error += " (help explains them)";
  } else {
    const Call call{*command, Trim(verbatim), verbatim};
    // `run` is a pointer to a member function, called on this console. Its method sets `error`
    // before it returns false, and both kinds of failure meet at the print below.
    if ((this->*command->run)(call, &error)) return true;
  }
  output_.Error(where + error);
  return false;
}

// Returns false in every case, as the two methods below do when they refuse, so a caller can
// report and leave in a single return statement.
bool Console::MissingArgument(const Call& call, std::string* error) {
  // The first argument's name as help shows it, without [ ] or ...
  std::string name = call.command.arguments;
  // Keeps the first argument alone: "CODE [TEXT] [VALUE]" becomes "CODE". Without a blank, find
  // gives npos and the whole name stays.
  name = name.substr(0, name.find(' '));
  // Turns "COMMAND..." into "COMMAND".
  name.erase(std::remove_if(name.begin(), name.end(),
                            [](char c) { return c == '[' || c == ']' || c == '.'; }),
             name.end());
  *error =
      std::string(call.command.name) + ": " + name + " is missing; usage: " + call.command.Usage();
  return false;
}

// `most` only shapes the wording, "one" or "at most 3"; the caller has already compared the
// counts.
bool Console::TooManyArguments(const Call& call, size_t given, size_t most, std::string* error) {
  *error = std::string(call.command.name) + ": " + std::to_string(given) +
           " arguments, where it takes " + (most == 1 ? "one" : "at most " + std::to_string(most)) +
           "; usage: " + call.command.Usage();
  return false;
}

// Looks at the trimmed rest, so trailing blanks after a command are no argument.
bool Console::NoArguments(const Call& call, std::string* error) {
  if (call.rest.empty()) return true;
  *error = std::string(call.command.name) + " takes no arguments, not \"" + call.rest +
           "\"; usage: " + call.command.name;
  return false;
}

// An empty pair of quotes counts as one argument, an empty one; the number and fraction checks of
// the callers then refuse it.
bool Console::OneArgument(const Call& call, std::string* argument, std::string* error) {
  std::vector<std::string> args;
  if (!Split(call, &args, error)) return false;
  if (args.empty()) return MissingArgument(call, error);
  if (args.size() > 1) return TooManyArguments(call, args.size(), 1, error);
  *argument = args[0];
  return true;
}

// Expands the splitter's own message in place: the old *error is read into the new text before it
// is overwritten.
bool Console::Split(const Call& call, std::vector<std::string>* args, std::string* error) {
  if (SplitArguments(call.rest, args, error)) return true;
  *error = std::string(call.command.name) + ": " + *error +
           "; put a text with blanks in \"double quotes\"";
  return false;
}

// Counts bytes, not characters, so accented letters in UTF-8 use up the limit faster.
bool Console::FitsOrder(const Call& call, const std::string& text, std::string* error) {
  if (text.size() <= kMaxOrderText) return true;
  *error = std::string(call.command.name) + ": the text is " + std::to_string(text.size()) +
           " bytes long; an order carries at most " + std::to_string(kMaxOrderText);
  return false;
}

// Wraps ParseInt32 with a message made from `number`: what the value is called, the complaint when
// it is not whole, and what would be accepted.
bool Console::WholeNumber(const Call& call, const Number& number, const std::string& text,
                          int32_t* value, std::string* error) {
  if (ParseInt32(text, value)) return true;
  // Whole, but beyond 32 bits: say so, rather than that it is not whole.
  const size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // The size test keeps a lone sign from passing as a number without digits.
  const bool whole =
      text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
  // "4.5" gets the caller's complaint, "3000000000" is too big and "-3000000000" is too small.
  std::string problem = !whole ? number.notWhole : text[0] == '-' ? "is too small" : "is too big";
  *error = std::string(call.command.name) + ": " + number.what + "\"" + text + "\" " + problem +
           "; " + number.accepted;
  return false;
}

// Prints a remark under the current line's prefix and the command's name, without affecting the
// result of the line.
void Console::Note(const Call& call, const std::string& text) {
  output_.Note(where_ + call.command.name + ": " + text);
}

// Sends the order, then remarks if the session says that it went unheard; the question comes
// second because it concerns the order just sent. Of the callers, only Load turns the returned
// problem into a failure.
std::string Console::SendOrder(const Call& call, int32_t code, const std::string& text,
                               int32_t value) {
  std::string problem = session_.SendOrder(code, text, value);
  const std::string unheard = session_.UnheardOrderNote();
  if (!unheard.empty()) Note(call, unheard);
  return problem;
}

// Takes the rest of the line as one path instead of splitting it, so blanks need no quotes and
// backslashes are never treated as escapes.
bool Console::Load(const Call& call, std::string* error) {
  std::string path = call.rest;
  bool quoted = false;
  // Strips one outer pair of quotes. The size test keeps a single " from serving as both the
  // opening and the closing one.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
    quoted = true;
  }
  if (path.empty()) return MissingArgument(call, error);
  // As a shell does, a leading ~ names a home directory, except in quotes.
  if (!quoted) path = ExpandHome(path);
  // Checked after the ~ is expanded, since the longer path is what the order carries.
  if (!FitsOrder(call, path, error)) return false;
  // The order goes out whatever the host finds; what it finds fails the line.
  std::string problem = SendOrder(call, CTL_LOAD, path, 0);
  // Asked for after the order has gone out, and shown even if the line then fails.
  if (!session_.LoadNote().empty()) Note(call, path + ": " + session_.LoadNote());
  if (problem.empty()) return true;
  *error = "load: " + path + ": " + problem;
  return false;
}

// The order carries the typed text with a value of 0; the parsed number serves only to refuse bad
// input and to choose a remark.
bool Console::Frequency(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  if (!FitsOrder(call, text, error)) return false;
  int32_t hertz = 0;
  const Number kHertz = {"", "is not a whole number of hertz",
                         "give one from -2147483648 to 2147483647, such as 44100 (the file's own "
                         "rate plays it as recorded)"};
  if (!WholeNumber(call, kHertz, text, &hertz, error)) return false;
  SendOrder(call, CTL_FREQUENCY, text, 0);
  // Sent as typed, as a peer may send anything; what the real library was
  // measured to make of rates outside its range is said here.
  if (hertz < 0) {
    Note(call, text + " is sent as typed; the sound library plays a negative rate as silence");
  } else if (hertz < kSlowestHertz) {
    Note(call, text + " is sent as typed; the sound library plays a rate under " +
                   std::to_string(kSlowestHertz) + " Hz at about " + std::to_string(kSlowestHertz) +
                   " Hz");
  } else if (hertz > kFastestHertz) {
    // Of the three remarks at most one applies: -1 gets the first, 50 the second, 800000 this one,
    // and 44100 none.
    Note(call, text + " is sent as typed; the sound library plays no faster than " +
                   std::to_string(kFastestHertz) + " Hz (16 times its mixing rate)");
  }
  return true;
}

// Refuses only what is no decimal number. A fraction such as 1.5 is still sent, and SeekNote
// explains what becomes of it.
bool Console::Seek(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  if (!FitsOrder(call, text, error)) return false;
  double fraction = 0.0;
  if (!ParseFraction(text, &fraction)) {
    *error = "seek: \"" + text + "\" is not a decimal fraction; give a number such as 0.5 " +
             "(0 is the start, 1 the end)";
    return false;
  }
  SendOrder(call, CTL_SEEK, text, 0);
  const std::string note = SeekNote(text, session_.LoadedLengthMs());
  if (!note.empty()) Note(call, note);
  return true;
}

// The order is a toggle and the console keeps no pause state of its own, so sending it twice
// undoes it.
bool Console::Pause(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  SendOrder(call, CTL_PAUSE_TOGGLE, "", 0);
  return true;
}

bool Console::Stop(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  SendOrder(call, CTL_STOP, "", 0);
  return true;
}

bool Console::Restart(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  SendOrder(call, CTL_RESTART, "", 0);
  return true;
}

// Unlike Frequency and Seek, this order carries its number in the value field and leaves the text
// empty. 300 goes out as 300; only the remark mentions 255.
bool Console::Volume(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  int32_t volume = 0;
  const Number kVolume = {"", "is not a whole number", "give 0 to 255 (255 is full volume)"};
  if (!WholeNumber(call, kVolume, text, &volume, error)) return false;
  SendOrder(call, CTL_VOLUME, "", volume);
  if (volume > kFullVolume) {
    Note(call, text + " is sent as typed; the sound library plays it as " +
                   std::to_string(kFullVolume) + ", full volume");
  } else if (volume < 0) {
    Note(call, text + " is sent as typed; the sound library plays it as 0, silence");
  }
  return true;
}

// Sends any code, not just those with a command of their own; `send 8 "" 128` gives the same order
// as `volume 128`. Text and value default to empty and 0.
bool Console::Send(const Call& call, std::string* error) {
  std::vector<std::string> args;
  if (!Split(call, &args, error)) return false;
  if (args.empty()) return MissingArgument(call, error);
  if (args.size() > 3) return TooManyArguments(call, args.size(), 3, error);
  int32_t code = 0;
  int32_t value = 0;
  const Number kCode = {"the code ", "is not a whole number",
                        "give an event code such as 2 (load) to 8 (volume), within 32 bits"};
  // The message names the usual codes, but any 32-bit number passes.
  if (!WholeNumber(call, kCode, args[0], &code, error)) return false;
  std::string text = args.size() > 1 ? args[1] : "";
  if (!FitsOrder(call, text, error)) return false;
  const Number kValue = {"the value ", "is not a whole number",
                         "give a whole number from -2147483648 to 2147483647"};
  // The last check before sending: a bad value means that no order goes out, even when the code
  // and text were fine.
  if (args.size() > 2 && !WholeNumber(call, kValue, args[2], &value, error)) return false;
  SendOrder(call, code, text, value);
  return true;
}

// Having no instance brings a remark but does not stop the command, so the line still succeeds.
bool Console::Exec(const Call& call, std::string* error) {
  if (call.rest.empty()) return MissingArgument(call, error);
  const std::string none = session_.NoInstanceNote(", so the command reaches nobody");
  if (!none.empty()) Note(call, none);
  // The untrimmed text is used so that trailing blanks reach the host as typed.
  session_.Execute(call.verbatim);
  return true;
}

// Only requests the report; this method neither waits for the position nor prints it.
bool Console::Time(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  const std::string none = session_.NoInstanceNote(", so no report comes");
  if (!none.empty()) Note(call, none);
  session_.Execute(CTL_REPORT_COMMAND);
  return true;
}

// An empty server name, whether left out or typed as "", asks the session for its default.
bool Console::Add(const Call& call, std::string* error) {
  std::vector<std::string> args;
  if (!Split(call, &args, error)) return false;
  if (args.size() > 1) return TooManyArguments(call, args.size(), 1, error);
  const bool made = session_.AddInstance(args.empty() ? std::string() : args[0], error);
  // Shown whether or not the instance was made, and before any error, which RunLine prints after
  // this method returns.
  if (!session_.InstanceChangeNote().empty()) Note(call, session_.InstanceChangeNote());
  return made;
}

// Checks the form of the number here and leaves it to the session to find out whether such an
// instance exists.
bool Console::Remove(const Call& call, std::string* error) {
  std::vector<std::string> args;
  if (!Split(call, &args, error)) return false;
  if (args.size() > 1) return TooManyArguments(call, args.size(), 1, error);
  // 0 means that no number was given, which the session takes as the newest instance. A typed 0 is
  // therefore refused below, or it would remove the newest by mistake.
  int32_t number = 0;
  if (!args.empty() && (!ParseInt32(args[0], &number) || number < 1)) {
    *error = "remove: \"" + args[0] + "\" is not an instance number (1, 2, ...)";
    return false;
  }
  // The cast cannot wrap: the number is 0 by default or at least 1 after the check.
  const bool removed = session_.RemoveInstance(static_cast<size_t>(number), error);
  if (!session_.InstanceChangeNote().empty()) Note(call, session_.InstanceChangeNote());
  return removed;
}

// With no instance it prints a remark and still succeeds.
bool Console::List(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  const std::string none = session_.NoInstanceNote("");
  if (!none.empty()) Note(call, none);
  for (const std::string& line : session_.DescribeInstances()) output_.Line(line);
  return true;
}

bool Console::Wait(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  int32_t ms = 0;
  const Number kMilliseconds = {"", "is not a number of milliseconds",
                                "give a whole number from 0 to 2147483647"};
  if (!WholeNumber(call, kMilliseconds, text, &ms, error)) return false;
  // WholeNumber takes the full 32-bit range, so a negative time has to be refused separately.
  if (ms < 0) {
    *error = "wait: \"" + text + "\" is not a number of milliseconds; " + kMilliseconds.accepted;
    return false;
  }
  const int passed = session_.Wait(ms);
  // Passing less time than asked is remarked on only after an interrupt. Either way the line
  // succeeds, as the wait itself was valid.
  if (passed < ms && Interrupted()) {
    // Even the longest wait, 2147483.6 s printed twice, needs fewer than 60 characters.
    char said[96];
    std::snprintf(said, sizeof said, "cut short by Ctrl-C after %.1f s of %.1f s", passed / 1000.0,
                  ms / 1000.0);
    Note(call, said);
  }
  return true;
}

// Arguments are ignored, not refused, so `help load` prints the whole table.
bool Console::Help(const Call& /*call*/, std::string* /*error*/) {
  for (const std::string& line : HelpLines(TextWidth())) output_.Line(line);
  return true;
}

// Only raises the flag; no instance is destroyed here. `quit now` is refused and leaves the flag
// as it was.
bool Console::Quit(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  quit_ = true;
  return true;
}

}  // namespace layout_host
