# The stand-in sound library's source files, relative to this folder: the one
# list that every build of the library (shared, sanitized, fuzzed) compiles.
# Its layers, lowest first (tools/check_layers.py keeps them one way):
#   decode  decoders from a file's bytes to frames
#   state   the process-wide state: library, channels, streams and their parts
#   render  what one channel plays next
#   steps   what the entry points do to the state
#   mix     the mixer
#   output  the outputs (device, WAV file, none) and the pacing thread
#   run     starting and shutting the library, the decode worker, the manual clock
# and above them the entry points.
set(QV_FSOUND_SOURCE_FILES
  decode/decoder.cpp
  decode/mpeg_frames.cpp
  decode/ogg_pages.cpp
  decode/rate_converter.cpp
  decode/wav_reader.cpp
  state/library.cpp
  state/polyphase.cpp
  state/resampler.cpp
  state/stream.cpp
  state/wav_writer.cpp
  render/channel_render.cpp
  steps/steps.cpp
  mix/mixer.cpp
  output/device_output.cpp
  output/no_output.cpp
  output/outputs.cpp
  output/pacer.cpp
  output/wav_output.cpp
  run/decode_worker.cpp
  run/lifecycle.cpp
  run/manual_clock.cpp
  entry_points.cpp
  standin_extras.cpp
)

# The stand-in as a Windows DLL (standin/sound/win32): the list above
# without what needs a library Windows lacks (the decoders that load
# libsndfile, the Ogg decoders and libmpg123, and their parsers; the SDL
# device output), with its Windows counterparts and the thread layer.
set(QV_FSOUND_WINDOWS_LEFT_OUT
  decode/decoder.cpp
  decode/mpeg_frames.cpp
  decode/ogg_pages.cpp
  decode/rate_converter.cpp
  output/device_output.cpp
)
set(QV_FSOUND_WINDOWS_ONLY
  decode/wav_only_decoder.cpp
  output/no_device_output.cpp
  win32/win32_threads.cpp
  win32/dll_main.cpp
)
