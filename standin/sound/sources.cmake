# The stand-in sound library's source files, relative to this folder: the one
# list that every build of the library (shared, sanitized, fuzzed) compiles.
set(QV_FSOUND_SOURCE_FILES
  decoder.cpp
  fsound.cpp
  library.cpp
  mixer.cpp
  mpeg_frames.cpp
  ogg_pages.cpp
  output.cpp
  resampler.cpp
  rate_converter.cpp
  standin_extras.cpp
  stream.cpp
  wav_writer.cpp
)
