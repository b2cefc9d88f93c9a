// What the real sound library was seen to do, case by case, held against
// the stand-in through the calls the plugin makes, in the plugin's order:
// each case is a situation and the real library's result. The library
// starts as the plugin starts it, with the formats the real library opens.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/sound/sound_test_support.h"

using fixtures::Peak;
using fixtures::Tone;
using fixtures::ToneAmplitude;
using fixtures::ZeroCrossingHz;

namespace {

constexpr unsigned kPluginMode = 0xA8000;  // memory block, exact MPEG, 2D hardware

// The library as the plugin drives it: one stream at a time, its calls in
// the plugin's order, time passing on the manual clock into a WAV file.
class RealLibraryCase : public ::testing::Test {
 public:
  void SetUp() override {
    // The clock and the output file are named in the environment before Start, so they are in
    // place when the library is started. Under the manual clock a case gets time only through
    // Advance.
    setenv("FSOUND_CLOCK", "manual", 1);
    wavPath_ = TestOutputPath(".wav");
    setenv("FSOUND_OUTPUT", ("wav:" + wavPath_).c_str(), 1);
    // A caller's FSOUND_FORMATS is put aside here and set again in TearDown, so that the cases
    // meet the default choice of formats whatever the shell exports. One that was unset or empty
    // stays unset.
    const char* formats = std::getenv("FSOUND_FORMATS");
    savedFormats_ = formats != nullptr ? formats : "";
    unsetenv("FSOUND_FORMATS");
    unsetenv("FSOUND_LATENCY");
  }
  void TearDown() override {
    // The library closes while blocks_ still stands, as the fixture's members go only after
    // TearDown. The memory given to the streams thus outlives them.
    FSOUND_Close();
    // The latency case sets this variable; dropping it here keeps it from the tests that follow in
    // the same process.
    unsetenv("FSOUND_LATENCY");
    if (!savedFormats_.empty()) setenv("FSOUND_FORMATS", savedFormats_.c_str(), 1);
  }

  // An instance's start.
  bool Start() {
    // Output and driver come before FSOUND_Init, as both calls are refused once the library runs.
    // Their results are not looked at, so a second Start on a running library still answers with
    // what FSOUND_Init says.
    FSOUND_SetOutput(1);
    FSOUND_SetDriver(0);
    const bool started = FSOUND_Init(44100, 64, 0) != 0;
    FSOUND_Stream_SetBufferSize(1000);
    return started;
  }
  // A load order: the whole file from memory, played paused, then resumed.
  FSOUND_STREAM* Load(const std::vector<char>& bytes) {
    // The block is kept for the rest of the test because the library is handed a pointer into it.
    // A list leaves the blocks it already holds in place when another is added.
    blocks_.push_back(bytes);
    stream = FSOUND_Stream_Open(blocks_.back().data(), kPluginMode, 0,
                                static_cast<int>(blocks_.back().size()));
    // Nothing may be called between the failed open and this return: the cases read
    // FSOUND_GetError right after Load, and a further call could set or clear the error. `stream`
    // is now null, while `channel` keeps its earlier value.
    if (stream == nullptr) return nullptr;
    channel = FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
    FSOUND_SetPaused(channel, 0);
    return stream;
  }
  // Encodes the signal in memory, as a WAV unless told otherwise, and goes the way of Load, so a
  // null result and the error mean the same as there.
  FSOUND_STREAM* LoadSignal(const fixtures::Signal& s, const fixtures::Format& f = fixtures::kWav) {
    return Load(fixtures::Encode(s, f));
  }
  // Leaves `channel` holding the handle of the stopped play, which is dead from here on. Cases use
  // it to see channel calls fail, and Restart replaces it.
  void Stop() {
    FSOUND_SetPaused(channel, 1);
    FSOUND_Stream_Stop(stream);
  }
  void Restart() {
    // The rewind has to be a call of its own: playing a stream that already plays only gives back
    // its handle and lets it run on. The handle is stored again because after a stop the play
    // gives a new one.
    FSOUND_Stream_SetTime(stream, 0);
    channel = FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
    FSOUND_SetPaused(channel, 0);
  }
  void TogglePause() {
    // A dead handle also reads as 0 here, so the toggle then asks for a pause, which fails on the
    // dead handle and changes nothing.
    const signed char paused = FSOUND_GetPaused(channel);
    FSOUND_SetPaused(channel, paused == 1 ? 0 : 1);
  }
  // The target is cut to whole milliseconds and not clamped, so out-of-range fractions reach the
  // library: of 2000 ms, 0.25 asks for 500, 1.0 for 2000 and 1.5 for 3000, and the last two are
  // refused.
  signed char Seek(double fraction) {
    return FSOUND_Stream_SetTime(stream,
                                 static_cast<int>(fraction * FSOUND_Stream_GetLengthMs(stream)));
  }
  int Time() const { return FSOUND_Stream_GetTime(stream); }
  int Length() const { return FSOUND_Stream_GetLengthMs(stream); }

  // A failed assertion here ends only Advance, not the case that called it; the test is marked as
  // failed and the case runs on.
  void Advance(int ms) { ASSERT_EQ(FSOUND_Standin_AdvanceClock(ms), 1); }
  // Output frames heard so far.
  int64_t Now() { return Heard().Frames(); }
  // Reads the whole WAV file again at each call, so it shows what has been written up to now. A
  // file that cannot be read fails the test, but the case goes on with whatever ReadWav returned.
  fixtures::Output Heard() {
    bool ok = false;
    fixtures::Output out = fixtures::ReadWav(wavPath_, &ok);
    EXPECT_TRUE(ok) << wavPath_;
    return out;
  }
  // The pitch and level heard over the `ms` milliseconds from output frame
  // `from` on, 20 ms in.
  double PitchFrom(int64_t from, int ms) {
    // The window is `ms` - 20 long, so a case must first Advance by at least `ms`: with 300, the
    // pitch is taken over 280 ms. `from` is a value of Now taken before that Advance.
    return ZeroCrossingHz(Heard().left, from + FramesIn(20), from + FramesIn(ms), kMixRate);
  }
  double LevelFrom(int64_t from, int ms) {
    // Peak takes the highest level in the window, so a result of exactly 0.0 means that no sample
    // in it sounded.
    return Peak(Heard().left, from + FramesIn(20), from + FramesIn(ms));
  }

  // Public, like the helpers, because the situations are lambdas outside the class that work on
  // the fixture through a reference.
  FSOUND_STREAM* stream = nullptr;
  // The handle of the latest play, dead or alive; -1 until a first Load has opened something.
  int channel = -1;

 private:
  std::string wavPath_;
  std::string savedFormats_;
  std::list<std::vector<char>> blocks_;
};

// A second of a 1 kHz tone at half scale: 0.5 x 255/256 at full volume.
fixtures::Signal Second() { return Tone(1000, 1.0, 0.5); }
constexpr double kFullLevel = 0.5 * kFullVolumeGain;

// The bytes of a file that lame makes of `seconds` of tone at `rate`
// (`extra` are further options); empty when lame is missing.
std::vector<char> Lame(double seconds, int rate, int channels, const std::string& extra) {
  fixtures::Signal tone = Tone(440, seconds, 0.5, rate);
  // Both channels carry the same tone, so checks on the left channel hold for the file as a whole.
  if (channels == 2) tone = fixtures::Stereo(tone, tone);
  const std::string wav = TestOutputPath(".lame.wav"), mp3 = TestOutputPath(".lame.mp3");
  const std::vector<char> pcm = fixtures::Encode(tone, fixtures::kWav);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before lame reads it.
  std::ofstream(wav, std::ios::binary).write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
  // The paths are quoted for the shell, but `extra` is not, so that it can hold several options or
  // none.
  const std::string command = "lame --quiet " + extra + " '" + wav + "' '" + mp3 + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(mp3, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of the file that sox makes, with `options` before the output's
// name, of `tone` (a 16-bit WAV); empty when sox fails.
std::vector<char> Sox(const fixtures::Signal& tone, const std::string& options) {
  // The output's extension names no format, so `options` has to tell sox the type with -t, as both
  // callers do.
  const std::string wav = TestOutputPath(".sox.wav"), out = TestOutputPath(".sox.out");
  const std::vector<char> pcm = fixtures::Encode(tone, fixtures::kWav);
  std::ofstream(wav, std::ios::binary).write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
  const std::string command = "sox '" + wav + "' " + options + " '" + out + "'";
  // An empty result stands for any failure, sox not being installed among them. Callers must check
  // what they got before they load it, since an empty block is refused by the library too, for
  // another reason.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `bytes` hold `text` somewhere.
bool Holds(const std::vector<char>& bytes, const std::string& text) {
  // Lets a case make sure that an encoder wrote the kind of file it is about, by looking for the
  // format's four-letter marks.
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// What the stand-in's check of a file holding `bytes` says of it, after
// "plays right here, but the real sound library " ("" for a file it plays
// as the stand-in does), or why it does not open.
std::string CheckNote(const std::vector<char>& bytes, int* lengthMs) {
  const std::string path = TestOutputPath(".checked");
  // The stream closes at the end of the statement, so the check finds the file complete on disk.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Starts empty, so that a check which writes no reason reads as "nothing to say".
  char reason[512] = "";
  const int error = FSOUND_Standin_CheckFile(path.c_str(), lengthMs, reason, sizeof reason);
  std::remove(path.c_str());
  const std::string text = reason;
  const std::string plays = "plays right here, but the real sound library ";
  // The error is looked at before the text, so a file that does not open can never give "", the
  // answer for a file that plays the same in both.
  if (error != QV_FSERR_NONE) return "error " + std::to_string(error) + ": " + text;
  if (text.empty()) return "";
  // A text without the usual beginning comes back in brackets, so it cannot be taken for one of
  // the expected notes.
  return text.compare(0, plays.size(), plays) == 0 ? text.substr(plays.size()) : "(" + text + ")";
}

// Puts whole files end to end with nothing between them; for Ogg files that is what makes a
// chained stream, each file becoming a link.
std::vector<char> Joined(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> all;
  for (const std::vector<char>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits. The function gets a library that has just been started.
struct Situation {
  const char* name;
  std::function<void(RealLibraryCase&)> run;
};

// GoogleTest finds this by the type's namespace when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const Situation& s, std::ostream* os) { *os << s.name; }

class RealLibrarySuite : public RealLibraryCase, public ::testing::WithParamInterface<Situation> {};

TEST_P(RealLibrarySuite, BehavesAsTheRealLibrary) {
  ASSERT_TRUE(Start()) << "error " << FSOUND_GetError();
  // A fatal assertion inside the function leaves only that function, which is its end anyway;
  // TearDown still runs and closes the library.
  GetParam().run(*this);
}

// Each entry runs as a test of its own, with a new fixture and a fresh start, so the order of the
// entries carries no meaning. A new situation needs only a new entry here.
const Situation kSituations[] = {
    // ---- what a plugin user meets ----
    {"StartAgainWhilePlayingSilencesTheSound",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       t.Advance(300);
       // Kept aside because Restart further down overwrites t.channel.
       const int old = t.channel;
       ASSERT_TRUE(t.Start());  // a further instance
       // Taken after the second start, so the window measured holds only what comes out from then
       // on.
       const int64_t after = t.Now();
       t.Advance(300);
       EXPECT_EQ(t.LevelFrom(after, 300), 0.0) << "the sound stops";
       EXPECT_EQ(t.Time(), 300) << "the time freezes";
       // 0 is also the answer for a channel that is not paused. Only the error that follows tells
       // a dead handle from a playing one, so the two checks belong together.
       EXPECT_EQ(FSOUND_GetPaused(old), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << "the old handle is dead";
       t.TogglePause();
       t.Advance(100);
       EXPECT_EQ(t.Time(), 300) << "a pause toggle does nothing";
       EXPECT_EQ(t.Seek(0.5), 1);
       EXPECT_EQ(t.Time(), 1500) << "a seek moves the time";
       const int64_t seek = t.Now();
       t.Advance(200);
       EXPECT_EQ(t.LevelFrom(seek, 200), 0.0) << "but nothing plays";
       t.Restart();
       const int64_t restart = t.Now();
       t.Advance(300);
       EXPECT_NEAR(t.LevelFrom(restart, 300), kFullLevel, 0.01) << "a restart plays again";
       // Restart rewound the stream, so the seek to 1500 leaves no trace and 300 ms of play read
       // as 300.
       EXPECT_EQ(t.Time(), 300);
     }},
    {"RestartWhilePlayingKeepsRateAndVolume",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       FSOUND_SetFrequency(t.channel, 22050);
       FSOUND_SetVolume(t.channel, 128);
       t.Advance(200);
       const int before = t.channel;
       t.Restart();
       EXPECT_EQ(t.channel, before) << "the same channel";
       const int64_t from = t.Now();
       t.Advance(300);
       // Half the file's 44100 Hz turns the 1000 Hz tone into 500 Hz, and volume 128 of 256 halves
       // the 0.5 level to 0.25. Had the restart gone back to the defaults, these would read 1000
       // Hz and about 0.5.
       EXPECT_NEAR(t.PitchFrom(from, 300), 500, 5);
       EXPECT_NEAR(t.LevelFrom(from, 300), 0.25, 0.01);
     }},
    {"RestartWhilePausedKeepsRateAndVolume",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       FSOUND_SetFrequency(t.channel, 88200);
       FSOUND_SetVolume(t.channel, 64);
       t.Advance(200);
       t.TogglePause();
       t.Restart();
       const int64_t from = t.Now();
       t.Advance(300);
       // 88200 Hz is twice the file's rate, hence 2000 Hz, and volume 64 gives 0.5 x 64 / 256 =
       // 0.125. The restart also lifts the pause, as Restart ends by resuming.
       EXPECT_NEAR(t.PitchFrom(from, 300), 2000, 20);
       EXPECT_NEAR(t.LevelFrom(from, 300), 0.125, 0.01);
       EXPECT_EQ(t.Time(), 600) << "from 0 at twice the speed";
     }},
    {"RestartAfterTheEndKeepsRateAndVolume",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 0.5, 0.5)), nullptr);
       FSOUND_SetFrequency(t.channel, 22050);
       FSOUND_SetVolume(t.channel, 128);
       // At half speed the 500 ms file lasts 1000 ms, so 1200 ms take it 200 ms past its end.
       t.Advance(1200);
       ASSERT_EQ(t.Time(), 500) << "played to the end";
       t.Restart();
       const int64_t from = t.Now();
       t.Advance(300);
       EXPECT_NEAR(t.PitchFrom(from, 300), 500, 5);
       EXPECT_NEAR(t.LevelFrom(from, 300), 0.25, 0.01);
       EXPECT_EQ(t.Time(), 150);
     }},
    {"RestartAfterAStopPlaysAtTheFileRateAndFullVolume",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       FSOUND_SetFrequency(t.channel, 22050);
       FSOUND_SetVolume(t.channel, 128);
       t.Advance(200);
       // This stop is the only difference from the restart while playing: rate and volume outlast
       // a restart or the natural end, but not a stop.
       t.Stop();
       t.Restart();
       const int64_t from = t.Now();
       t.Advance(300);
       EXPECT_NEAR(t.PitchFrom(from, 300), 1000, 5);
       EXPECT_NEAR(t.LevelFrom(from, 300), kFullLevel, 0.01);
     }},
    {"StopKeepsTheStoppedTime",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       t.Advance(700);
       t.Stop();
       EXPECT_EQ(t.Time(), 700);
       t.Advance(500);
       EXPECT_EQ(t.Time(), 700);
     }},
    {"ChannelCallsAfterAStopFail",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       t.Advance(200);
       t.Stop();
       const int64_t from = t.Now();
       struct Call {
         const char* name;
         std::function<signed char()> call;
       };
       // Each of the four calls must fail on the stopped play's handle. SetPaused asks for a
       // resume, so the silence checked afterwards shows that it did not bring the sound back.
       for (const Call& c :
            {Call{"GetPaused", [&] { return FSOUND_GetPaused(t.channel); }},
             Call{"SetPaused", [&] { return FSOUND_SetPaused(t.channel, 0); }},
             Call{"SetFrequency", [&] { return FSOUND_SetFrequency(t.channel, 22050); }},
             Call{"SetVolume", [&] { return FSOUND_SetVolume(t.channel, 100); }}}) {
         EXPECT_EQ(c.call(), 0) << c.name;
         EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << c.name;
       }
       t.Advance(200);
       EXPECT_EQ(t.LevelFrom(from, 200), 0.0) << "no sound";
     }},
    {"PlayAfterAStopStartsFromZeroOrWhereASeekPutIt",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 8.0, 0.5)), nullptr);
       t.Advance(700);
       t.Stop();
       // Played directly and not by Restart, whose seek to 0 would hide where the library itself
       // begins.
       t.channel = FSOUND_Stream_PlayEx(FSOUND_FREE, t.stream, nullptr, 0);
       t.Advance(100);
       EXPECT_EQ(t.Time(), 100) << "from 0";
       t.Stop();
       // A stopped stream takes the seek and keeps it for the next play, so 100 ms later the time
       // is 5100. A stream that ran to its end does not.
       EXPECT_EQ(FSOUND_Stream_SetTime(t.stream, 5000), 1);
       t.channel = FSOUND_Stream_PlayEx(FSOUND_FREE, t.stream, nullptr, 0);
       t.Advance(100);
       EXPECT_EQ(t.Time(), 5100) << "from 5000";
     }},
    {"SeekToTheEndOrBeyondOrBelowZeroIsRefusedAndPlaybackGoesOn",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 2.0, 0.5)), nullptr);
       t.Advance(300);
       // The length itself is already out of range: of 2000 ms the last position accepted is 1999,
       // as the next case shows.
       for (int ms : {2000, 2001, 100000, -1, -5000}) {
         EXPECT_EQ(FSOUND_Stream_SetTime(t.stream, ms), 0) << ms;
         EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << ms;
       }
       EXPECT_EQ(t.Seek(1.0), 0);
       EXPECT_EQ(t.Seek(1.5), 0);
       const int64_t from = t.Now();
       t.Advance(200);
       // 300 ms before the refused seeks and 200 ms after them make 500, so none of the seven
       // moved the position or stopped the sound.
       EXPECT_EQ(t.Time(), 500) << "where it was, 200 ms on";
       EXPECT_NEAR(t.LevelFrom(from, 200), kFullLevel, 0.01);
     }},
    {"SeekWithinTheStreamIsAccepted",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 2.0, 0.5)), nullptr);
       for (double f : {0.25, 0.5, 0.99}) {
         EXPECT_EQ(t.Seek(f), 1) << f;
         // Read without an Advance in between: the time shows the target as soon as the seek
         // returns, here 500, 1000 and 1980.
         EXPECT_EQ(t.Time(), static_cast<int>(f * 2000)) << f;
       }
       EXPECT_EQ(FSOUND_Stream_SetTime(t.stream, t.Length() - 1), 1);
       EXPECT_EQ(t.Time(), 1999);
     }},
    {"SeekAfterTheEndKeepsTheTimeAtTheLengthAndPlaysNothing",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 0.5, 0.5)), nullptr);
       t.Advance(800);
       // Accepted, yet without effect: the target would be 250, but the time stays at 500. A
       // result of 1 therefore does not mean that the position moved.
       EXPECT_EQ(t.Seek(0.5), 1);
       EXPECT_EQ(t.Time(), 500);
       const int64_t from = t.Now();
       t.Advance(200);
       EXPECT_EQ(t.Time(), 500);
       EXPECT_EQ(t.LevelFrom(from, 200), 0.0);
     }},
    {"AtTheEndTheTimeIsTheLengthAndTheHandleIsDead",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 0.5, 0.5)), nullptr);
       t.Advance(800);
       EXPECT_EQ(t.Time(), t.Length());
       // The end of the stream kills the handle as a stop does, although a later restart still
       // gets the old rate and volume.
       EXPECT_EQ(FSOUND_SetVolume(t.channel, 10), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
     }},
    {"PlayingAPlayingStreamGivesItsHandleAndDoesNotRestart",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 2.0, 0.5)), nullptr);
       t.Advance(300);
       // The last argument asks for a paused start, but the stream already plays, so it is ignored
       // too: the time goes on from 300 to 400.
       EXPECT_EQ(FSOUND_Stream_PlayEx(FSOUND_FREE, t.stream, nullptr, 1), t.channel);
       t.Advance(100);
       EXPECT_EQ(t.Time(), 400);
     }},
    {"EveryPlayGivesANewHandleAndOldOnesAreDead",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 2.0, 0.5)), nullptr);
       const int first = t.channel;
       EXPECT_GE(first, 4096);
       t.Stop();
       t.Restart();
       // Handles count up by one per new play. The stop matters here, since a restart without one
       // keeps the handle.
       EXPECT_EQ(t.channel, first + 1);
       EXPECT_EQ(FSOUND_GetPaused(first), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
       EXPECT_EQ(FSOUND_GetPaused(t.channel), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NONE);
     }},
    {"PauseIsAsAskedAndFreezesTheTime",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 3.0, 0.5)), nullptr);
       // Any value but 0 pauses, and it reads back as 1, for 2 and -1 as well. The list must end
       // with a pausing value, because the freeze is checked on the state it leaves.
       for (int asked : {1, 0, 2, 0, -1}) {
         ASSERT_EQ(FSOUND_SetPaused(t.channel, static_cast<signed char>(asked)), 1) << asked;
         EXPECT_EQ(FSOUND_GetPaused(t.channel), asked == 0 ? 0 : 1) << asked;
       }
       const int held = t.Time();
       t.Advance(300);
       EXPECT_EQ(t.Time(), held);
     }},
    {"FrequencyScalesThePitch",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 8.0, 0.5)), nullptr);
       struct Rate {
         int hertz;
         double heard;
       };
       // The pitch heard is 1000 x rate / 44100: 200000 gives about 4535 Hz, and 705600, 16 times
       // the file's rate, gives 16000.
       for (Rate r : {Rate{22050, 500}, Rate{88200, 2000}, Rate{200000, 4535}, Rate{705600, 16000},
                      Rate{705601, 16000}}) {
         // Each rate begins at 0 so that the file cannot run out: 100 ms at 16 times the speed use
         // up 1600 of its 8000 ms.
         ASSERT_EQ(t.Seek(0.0), 1);
         FSOUND_SetFrequency(t.channel, r.hertz);
         const int64_t from = t.Now();
         t.Advance(100);
         EXPECT_NEAR(t.PitchFrom(from, 100), r.heard, r.heard * 0.01) << r.hertz;
       }
     }},
    {"FrequenciesBelow100PlayAtAbout100Hz",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 2.0, 0.5)), nullptr);
       for (int hertz : {0, 1, 99, 100}) {
         ASSERT_EQ(t.Seek(0.0), 1);
         FSOUND_SetFrequency(t.channel, hertz);
         t.Advance(1000);
         // A second at 100 Hz plays 100 / 44100 of a second of the file.
         EXPECT_NEAR(t.Time(), 2, 1) << hertz;
       }
     }},
    {"NegativeFrequencyPlaysSilenceWhileTheTimeJumpsThenRunsBack",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 5.0, 0.5)), nullptr);
       t.Advance(500);
       for (int hertz : {-5, -44100}) {
         ASSERT_EQ(FSOUND_SetFrequency(t.channel, hertz), 1);
         // Read before any Advance, so the jump ahead comes from the call itself. The time then
         // falls while the output stays silent.
         const int jumped = t.Time();
         EXPECT_GT(jumped, 500) << hertz;
         const int64_t from = t.Now();
         t.Advance(300);
         EXPECT_EQ(t.LevelFrom(from, 300), 0.0) << hertz;
         EXPECT_LT(t.Time(), jumped) << hertz;
         FSOUND_SetFrequency(t.channel, 44100);
         // Back to 0.1 x 5000 = 500 ms at the normal rate, the position from which the next pass
         // expects its jump.
         ASSERT_EQ(t.Seek(0.1), 1);
       }
     }},
    {"VolumeIsLinearClampedAndFullScaleIs255Of256",
     [](RealLibraryCase& t) {
       ASSERT_NE(t.LoadSignal(Tone(1000, 5.0, 0.8)), nullptr);
       struct Volume {
         int asked, heard;
       };
       for (Volume v : {Volume{0, 0}, Volume{128, 128}, Volume{255, 255}, Volume{300, 255},
                        Volume{-1, 0}, Volume{256, 255}, Volume{1, 1}}) {
         FSOUND_SetVolume(t.channel, v.asked);
         const int64_t from = t.Now();
         t.Advance(100);
         // The tolerance has to stay this small: at level 0.8, volumes 255 and 256 would differ by
         // 0.8 / 256 = 0.0031, as would 0 and 1.
         EXPECT_NEAR(ToneAmplitude(t.Heard().left, from + FramesIn(20), from + FramesIn(100), 1000,
                                   kMixRate),
                     0.8 * v.heard / 256, 0.002)
             << v.asked;
       }
     }},
    {"WithTheOutputsLatencyTheTimeIsWhatHasBeenHeard",
     [](RealLibraryCase& t) {
       // As in real time by default: what the output holds lags the mix.
       setenv("FSOUND_LATENCY", "160", 1);
       // The suite has already started the library without a latency, so it is closed and started
       // again with the variable set.
       FSOUND_Close();
       ASSERT_TRUE(t.Start());
       const int64_t start = t.Now();
       ASSERT_NE(t.LoadSignal(fixtures::Click(2.0, 0, 0.9)), nullptr);
       t.Advance(100);
       EXPECT_EQ(t.Time(), 0) << "right after the play it stays at 0";
       t.Advance(200);
       // 300 ms are mixed and 160 of them are still in the output, which leaves 140 heard. After
       // the first 100 ms nothing had been heard yet, hence the 0 before.
       EXPECT_EQ(t.Time(), 140) << "then lags the mix by the latency";
       EXPECT_EQ(fixtures::FirstAbove(t.Heard().left, start, 0.5), start + FramesIn(160))
           << "the sound leaves the output that much later";
       ASSERT_EQ(t.Seek(0.5), 1);
       t.Advance(100);
       EXPECT_EQ(t.Time(), 1000) << "after a seek it stays at the target";
       t.Advance(100);
       // The lag counts anew from the seek: 200 ms mixed less 160 make 40 beyond the target of
       // 1000.
       EXPECT_EQ(t.Time(), 1040);
       t.TogglePause();
       t.Advance(100);
       EXPECT_EQ(t.Time(), 1140) << "paused, it runs on for what is still in the output";
       t.Advance(200);
       // At the pause the mix stood at 1200, 200 ms past the target, and 1040 had been heard. The
       // 160 ms in between still play out, 100 of them by the check at 1140, and then nothing is
       // left to move the time.
       EXPECT_EQ(t.Time(), 1200) << "then freezes";
     }},
    // ---- formats and lengths ----
    {"FormatsTheRealLibraryOpens",
     [](RealLibraryCase& t) {
       struct Kind {
         const char* name;
         int format;
         int rate;
         int channels;
       };
       for (Kind k : {Kind{"8-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1},
                      Kind{"16-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2},
                      Kind{"IMA ADPCM WAV", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, 1},
                      Kind{"MS ADPCM WAV", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 44100, 2},
                      Kind{"u-law WAV", SF_FORMAT_WAV | SF_FORMAT_ULAW, 44100, 1},
                      Kind{"A-law WAV", SF_FORMAT_WAV | SF_FORMAT_ALAW, 44100, 1},
                      Kind{"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2},
                      Kind{"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2}}) {
         fixtures::Signal s = Tone(440, 0.5, 0.5, k.rate);
         if (k.channels == 2) s = fixtures::Stereo(s, s);
         const fixtures::Format format{k.name, k.format, false};
         FSOUND_STREAM* opened = t.LoadSignal(s, format);
         ASSERT_NE(opened, nullptr) << k.name << ": error " << FSOUND_GetError();
         // ADPCM fills its last block.
         EXPECT_GE(t.Length(), 499) << k.name;
         EXPECT_LE(t.Length(), 560) << k.name;
         // `opened` is also t.stream, which names a closed stream until the next Load replaces it.
         // No helper that uses the stream may be called in between.
         FSOUND_Stream_Close(opened);
       }
       // Without lame the bytes are empty and the open fails, so this line fails the test instead
       // of skipping MP3.
       ASSERT_NE(t.Load(Lame(0.5, 44100, 2, "")), nullptr) << "MP3";
     }},
    {"FormatsTheRealLibraryRefuses",
     [](RealLibraryCase& t) {
       struct Kind {
         const char* name;
         int format;
       };
       for (Kind k : {Kind{"24-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                      Kind{"float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                      Kind{"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                      Kind{"Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
                      Kind{"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16}}) {
         // The tone is made at 48000 Hz because Opus does not take 44100.
         const std::vector<char> bytes =
             fixtures::Encode(Tone(440, 0.5, 0.5, 48000), fixtures::Format{k.name, k.format, true});
         // Tells an encoder that made nothing from a library that refused: an empty block would
         // also fail to open, but with another error.
         ASSERT_FALSE(bytes.empty()) << k.name;
         EXPECT_EQ(t.Load(bytes), nullptr) << k.name;
         EXPECT_EQ(FSOUND_GetError(), QV_FSERR_UNKNOWN_FORMAT) << k.name;
         // FSOUND_FORMATS=all opens what the stand-in can decode.
         setenv("FSOUND_FORMATS", "all", 1);
         // The same bytes, without a restart of the library in between, so the variable counts at
         // the time of the open. It is dropped again below because the next format must first be
         // refused.
         FSOUND_STREAM* opened = t.Load(bytes);
         EXPECT_NE(opened, nullptr) << k.name;
         FSOUND_Stream_Close(opened);
         unsetenv("FSOUND_FORMATS");
       }
     }},
    {"Gsm610WavOpensWithItsLengthAndPlays",
     [](RealLibraryCase& t) {
       // As sox writes it: 75 blocks of 320 samples.
       const std::vector<char> bytes = Sox(Tone(440, 3.0, 0.5, 8000), "-e gsm-full-rate -t wav");
       ASSERT_FALSE(bytes.empty());
       ASSERT_NE(t.Load(bytes), nullptr) << "error " << FSOUND_GetError();
       // 75 x 320 = 24000 samples, which at 8000 Hz are 3000 ms.
       EXPECT_EQ(t.Length(), 3000);
       const int64_t from = t.Now();
       t.Advance(500);
       EXPECT_NEAR(t.PitchFrom(from, 500), 440, 10);
       // GSM coding is lossy, so the half-scale tone is only asked to be clearly there and not to
       // reach an exact level.
       EXPECT_GT(t.LevelFrom(from, 500), 0.3);
     }},
    {"AiffCIsRefusedWhateverItsCompression",
     [](RealLibraryCase& t) {
       fixtures::Signal tone = Tone(440, 0.5, 0.5);
       tone = fixtures::Stereo(tone, tone);
       // libsndfile writes little-endian AIFF as AIFF-C of compression sowt.
       const std::vector<char> sowt = fixtures::Encode(
           tone, fixtures::Format{"AIFF-C sowt",
                                  SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, true});
       const std::vector<char> none = Sox(tone, "-t aifc");
       // Without these checks a refusal would say nothing about AIFF-C, as the file might be of
       // another kind.
       ASSERT_TRUE(Holds(sowt, "AIFC") && Holds(sowt, "sowt"));
       ASSERT_TRUE(Holds(none, "AIFC") && Holds(none, "NONE")) << "sox made no AIFF-C";
       for (const std::vector<char>* bytes : {&sowt, &none}) {
         EXPECT_EQ(t.Load(*bytes), nullptr);
         EXPECT_EQ(FSOUND_GetError(), QV_FSERR_UNKNOWN_FORMAT);
         // FSOUND_FORMATS=all opens it.
         setenv("FSOUND_FORMATS", "all", 1);
         FSOUND_STREAM* opened = t.Load(*bytes);
         ASSERT_NE(opened, nullptr) << "error " << FSOUND_GetError();
         EXPECT_EQ(t.Length(), 500);
         const int64_t from = t.Now();
         t.Advance(300);
         EXPECT_NEAR(t.PitchFrom(from, 300), 440, 5);
         FSOUND_Stream_Close(opened);
         unsetenv("FSOUND_FORMATS");
       }
     }},
    // ---- faults of the real library: the stand-in plays the file right
    // and its check says what the real library does with it ----
    {"SixChannelWavPlaysRightAndTheCheckSaysTheRealLibraryPlaysItAsStereo",
     [](RealLibraryCase& t) {
       const fixtures::Signal tone = Tone(440, 3.0, 0.5);
       fixtures::Signal six;
       six.channels = 6;
       // Every mono sample becomes a frame of six equal ones, so the sound is the same in all
       // channels and the length stays 3000 ms.
       for (float v : tone.samples) six.samples.insert(six.samples.end(), 6, v);
       const std::vector<char> bytes = fixtures::Encode(six, fixtures::kWav);
       ASSERT_NE(t.Load(bytes), nullptr) << "error " << FSOUND_GetError();
       EXPECT_EQ(t.Length(), 3000);
       const int64_t from = t.Now();
       t.Advance(500);
       EXPECT_NEAR(t.PitchFrom(from, 500), 440, 5);
       int length = 0;
       // Six samples a frame read as two give three frames for each real one: a third of the
       // speed, and 3 x 3000 = 9000 ms. The length returned beside the note is still the true
       // 3000.
       EXPECT_EQ(CheckNote(bytes, &length),
                 "plays the frames of this 6-channel WAV as if they had 2 channels: at 1/3 of the "
                 "speed, 9000 ms long");
       EXPECT_EQ(length, 3000);
       int stereoLength = 0;
       // The counterpart: the same tone in two channels must bring no note, so the note hangs on
       // the channel count.
       EXPECT_EQ(
           CheckNote(fixtures::Encode(fixtures::Stereo(tone, tone), fixtures::kWav), &stereoLength),
           "")
           << "a stereo WAV plays the same there";
     }},
    {"ChainedOggOfAnotherRateAndChannelsPlaysRightAndTheCheckSaysItPlays4TimesAsFast",
     [](RealLibraryCase& t) {
       const fixtures::Signal first = Tone(440, 3.0, 0.5);
       const std::vector<char> bytes =
           Joined({fixtures::Encode(fixtures::Stereo(first, first), fixtures::kOgg),
                   fixtures::Encode(Tone(660, 2.0, 0.5, 22050), fixtures::kOgg)});
       ASSERT_NE(t.Load(bytes), nullptr) << "error " << FSOUND_GetError();
       EXPECT_EQ(t.Length(), 5000);
       // Exactly the first link's length, so that the window measured next begins with the second
       // link.
       t.Advance(3000);
       const int64_t second = t.Now();
       t.Advance(1000);
       EXPECT_NEAR(t.PitchFrom(second, 1000), 660, 5) << "the second link at its own rate";
       int length = 0;
       // The first link has 44100 x 2 = 88200 samples a second, the second 22050 x 1, and 88200 /
       // 22050 = 4. Played that way its 660 Hz tone would be heard at 2640 Hz.
       EXPECT_EQ(CheckNote(bytes, &length),
                 "plays the later links of this chained Ogg as if they had the first link's 44100 "
                 "Hz and 2 channels: link 2 (22050 Hz, 1 channel) 4 times as fast");
       EXPECT_EQ(length, 5000);
     }},
    {"ChainedOggThatRepeatsASerialPlaysItsLinksBeforeAndTheCheckSaysTheRealLibraryPlaysOne",
     [](RealLibraryCase& t) {
       const fixtures::Signal first = Tone(440, 3.0, 0.5);
       const std::vector<char> link1 =
           fixtures::Encode(fixtures::Stereo(first, first), fixtures::kOgg);
       const fixtures::Signal second = Tone(660, 2.0, 0.5);
       // The same bytes stand first and last, so the third link is sure to repeat the first one's
       // serial number.
       const std::vector<char> bytes = Joined(
           {link1, fixtures::Encode(fixtures::Stereo(second, second), fixtures::kOgg), link1});
       ASSERT_NE(t.Load(bytes), nullptr) << "error " << FSOUND_GetError();
       EXPECT_EQ(t.Length(), 5000) << "links 1 and 2";
       int length = 0;
       EXPECT_EQ(CheckNote(bytes, &length),
                 "plays only the first link of this chained Ogg (3000 ms), as a later link repeats "
                 "a serial number");
       EXPECT_EQ(length, 5000);
     }},
    {"Mp3LengthCountsEveryFrameWithItsInfoFrame",
     [](RealLibraryCase& t) {
       struct Encoded {
         const char* name;
         double seconds;
         int rate, channels;
         const char* options;
         int ms;
       };
       // The lengths are whole frames, cut to milliseconds. At 44100 Hz a frame has 1152 samples:
       // 210 frames give 241920 / 44100 = 5485 ms, and without the tag's frame 209 give 5459.
       // MPEG-2 frames have 576 samples: 211 of them at 22050 Hz make 5511 ms.
       for (Encoded e : {Encoded{"10 s CBR", 10.0, 44100, 2, "", 10057},
                         Encoded{"5.432 s", 5.432, 44100, 2, "", 5485},
                         Encoded{"5.432 s at 48 kHz", 5.432, 48000, 2, "", 5496},
                         Encoded{"5.432 s MPEG-2", 5.432, 22050, 2, "", 5511},
                         Encoded{"5.432 s VBR", 5.432, 44100, 2, "-V2", 5485},
                         Encoded{"5.432 s without a tag", 5.432, 44100, 2, "-t", 5459}}) {
         const std::vector<char> bytes = Lame(e.seconds, e.rate, e.channels, e.options);
         ASSERT_FALSE(bytes.empty()) << "lame failed: " << e.name;
         FSOUND_STREAM* opened = t.Load(bytes);
         ASSERT_NE(opened, nullptr) << e.name;
         EXPECT_EQ(t.Length(), e.ms) << e.name;
         FSOUND_Stream_Close(opened);
       }
     }},
    {"OpenOfNoBytesIsAFileNotFound",
     [](RealLibraryCase& t) {
       const std::vector<char> bytes = fixtures::Encode(Second(), fixtures::kWav);
       for (int length : {0, -1}) {
         // Called directly because Load always passes the block's true size. The bytes are a good
         // WAV, so the length alone causes the error.
         EXPECT_EQ(FSOUND_Stream_Open(bytes.data(), kPluginMode, 0, length), nullptr) << length;
         EXPECT_EQ(FSOUND_GetError(), QV_FSERR_FILE_NOT_FOUND) << length;
       }
       (void)t;
     }},
    {"OpenOfGarbageOrARiffHeaderAloneIsAnUnknownFormat",
     [](RealLibraryCase& t) {
       std::vector<char> riff = fixtures::Encode(Second(), fixtures::kWav);
       // Twelve bytes are the RIFF mark, the size and the WAVE mark, with no chunk after them.
       riff.resize(12);
       EXPECT_EQ(t.Load(riff), nullptr);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_UNKNOWN_FORMAT);
       EXPECT_EQ(t.Load(std::vector<char>(4000, 'x')), nullptr);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_UNKNOWN_FORMAT);
       // A null pointer with a plausible length is a wrong parameter, not an unknown format: the
       // two errors tell a bad call from bad data.
       EXPECT_EQ(FSOUND_Stream_Open(nullptr, kPluginMode, 0, 100), nullptr);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
     }},
    // ---- library state and errors ----
    {"OutputAndDriverAfterInitAreRefused",
     [](RealLibraryCase&) {
       EXPECT_EQ(FSOUND_SetOutput(1), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_AFTER_INIT);
       EXPECT_EQ(FSOUND_SetDriver(0), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_AFTER_INIT);
     }},
    {"DriverOutOfRangeBeforeAnOutputIsNotInitialised",
     [](RealLibraryCase&) {
       // The suite has started the library already, so cases about the state before a start must
       // close it first.
       FSOUND_Close();
       EXPECT_EQ(FSOUND_SetDriver(3), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NOT_INITIALISED);
     }},
    {"InitRatesAndChannelCounts",
     [](RealLibraryCase&) {
       struct Init {
         int rate, channels;
         bool accepted;
       };
       // The pairs sit on both sides of the limits: 65535 Hz is taken and 65536 refused, 1024
       // channels are taken and 1025 refused. No channels at all is accepted.
       for (Init i : {Init{65536, 64, false}, Init{96000, 64, false}, Init{44100, 1025, false},
                      Init{44100, 0, true}, Init{65535, 64, true}, Init{44100, 1024, true}}) {
         // Each pair starts from a closed library, so no result depends on the one before.
         FSOUND_Close();
         EXPECT_EQ(FSOUND_Init(i.rate, i.channels, 0), i.accepted ? 1 : 0)
             << i.rate << " Hz, " << i.channels;
         EXPECT_EQ(FSOUND_GetError(), i.accepted ? QV_FSERR_NONE : QV_FSERR_INVALID_PARAM);
       }
     }},
    {"BufferSizesFrom50To100000",
     [](RealLibraryCase&) {
       // 49 and 100001 lie just outside the range whose two ends are accepted below. The error
       // read afterwards is that of the last call, with 0.
       for (int ms : {49, 100001, 0}) EXPECT_EQ(FSOUND_Stream_SetBufferSize(ms), 0) << ms;
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
       for (int ms : {50, 100000, 1000}) EXPECT_EQ(FSOUND_Stream_SetBufferSize(ms), 1) << ms;
     }},
    {"ErrorIsClearedBySuccessButNotBySetOutputAndAnOpenLeaves14",
     [](RealLibraryCase& t) {
       FSOUND_Stream_SetBufferSize(1);
       ASSERT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
       FSOUND_Stream_SetBufferSize(1000);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NONE);
       ASSERT_NE(t.LoadSignal(Second()), nullptr);
       // The open inside Load leaves an error even when it succeeds; the play and resume that
       // follow clear it.
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NONE) << "after the play calls";
       FSOUND_STREAM* again = FSOUND_Stream_Open(fixtures::Encode(Second(), fixtures::kWav).data(),
                                                 FSOUND_LOADMEMORY, 0, 0);
       EXPECT_EQ(again, nullptr);
       const std::vector<char> bytes = fixtures::Encode(Second(), fixtures::kWav);
       FSOUND_STREAM* opened =
           FSOUND_Stream_Open(bytes.data(), kPluginMode, 0, static_cast<int>(bytes.size()));
       ASSERT_NE(opened, nullptr);
       // The error after an open is thus no sign of failure; only a null stream is. This open is
       // made directly because the play calls in Load would clear the error.
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << "an open that succeeds";
       FSOUND_Stream_Close(opened);
       FSOUND_Close();
       FSOUND_SetDriver(9);
       ASSERT_NE(FSOUND_GetError(), QV_FSERR_NONE);
       // Noted first because SetOutput succeeds and still leaves the old error standing, unlike
       // the successful SetBufferSize above.
       const int before = FSOUND_GetError();
       EXPECT_EQ(FSOUND_SetOutput(1), 1);
       EXPECT_EQ(FSOUND_GetError(), before) << "SetOutput leaves it";
     }},
    {"CloseWhenNotStartedLeavesNoError",
     [](RealLibraryCase&) {
       FSOUND_Close();
       // The first call closes the library that the suite started; this one meets a closed
       // library, which is the situation in question.
       FSOUND_Close();
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_NONE);
     }},
    {"NullStreamBeforeInitIsAnInvalidParameter",
     [](RealLibraryCase&) {
       FSOUND_Close();
       // The library is closed here, yet the error is about the null stream and not about the
       // missing start.
       EXPECT_EQ(FSOUND_Stream_GetTime(nullptr), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
       EXPECT_EQ(FSOUND_Stream_SetTime(nullptr, 0), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
     }},
    {"PlayOfANullStreamGivesZero",
     [](RealLibraryCase&) {
       // 0 cannot be mistaken for a play, as handles start at 4096 or above.
       EXPECT_EQ(FSOUND_Stream_PlayEx(FSOUND_FREE, nullptr, nullptr, 1), 0);
       EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
     }},
};

INSTANTIATE_TEST_SUITE_P(Observed, RealLibrarySuite, ::testing::ValuesIn(kSituations),
                         [](const ::testing::TestParamInfo<Situation>& p) {
                           // Without this the tests would be known by their index in the table,
                           // which shifts whenever an entry is added.
                           return std::string(p.param.name);
                         });

}  // namespace
