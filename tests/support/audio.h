// Helpers for the audio output's tests: an ALSA configuration of the test's own, PCM
// sources that count what they are asked for, and counts of the process's threads
// and descriptors (process.h).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/probe.h"
#include "tests/support/process.h"

namespace testsupport {

// Writes body as the whole ALSA configuration into a fresh folder and points this
// process's libasound at it; removes the folder when it goes. Make one before
// anything touches ALSA. "@DIR@" in body stands for the folder.
struct AlsaConfig {
  std::string dir;
  explicit AlsaConfig(std::string body) {
    char tmpl[] = "/tmp/cardplay-audio-XXXXXX";
    dir = mkdtemp(tmpl);
    for (std::size_t at; (at = body.find("@DIR@")) != std::string::npos;) {
      body.replace(at, 5, dir);
    }
    std::string path = dir + "/asound.conf";
    std::ofstream(path) << body;
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
  ~AlsaConfig() { std::filesystem::remove_all(dir); }
};

// Interleaved 16-bit little-endian PCM from sample values.
inline std::vector<unsigned char> Pcm(const std::vector<std::int16_t>& samples) {
  std::vector<unsigned char> b;
  for (std::int16_t s : samples) {
    auto u = static_cast<std::uint16_t>(s);
    b.push_back(static_cast<unsigned char>(u & 0xff));
    b.push_back(static_cast<unsigned char>(u >> 8));
  }
  return b;
}

// A known signal with the extremes in it; its first sample is not zero.
inline std::vector<std::int16_t> Signal(std::size_t count) {
  std::vector<std::int16_t> s(count);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(x >> 16));
  }
  const std::int16_t edges[] = {32767, -32768, 1, -1, 0, 16384, -16384, 32767};
  for (std::size_t i = 0; i < std::size(edges) && i < count; ++i) s[i] = edges[i];
  return s;
}

// What a source has been asked for, and how it should answer.
struct Script {
  std::mutex mu;
  std::vector<unsigned char> data;   // played from the start, then "end"
  bool endless = false;              // repeat data for ever instead of ending
  bool loop = false;                 // after each end, start data again
  std::size_t failAfter = SIZE_MAX;  // fail the first read that starts at or beyond this offset
  std::size_t chunk = SIZE_MAX;      // at most this many bytes per read
  std::string failure = "read failed";
  bool outOfMemory = false;  // that read throws std::bad_alloc instead, as a decoder
                             // that cannot have its buffer does
  std::size_t pos = 0, bytes = 0, calls = 0, ends = 0;
};

inline audio::Source SourceOf(std::shared_ptr<Script> s) {
  return [s](unsigned char* buf, std::size_t n) {
    std::lock_guard l(s->mu);
    ++s->calls;
    if (s->bytes >= s->failAfter) {
      if (s->outOfMemory) throw std::bad_alloc();
      return audio::SourceRead{.error = s->failure};
    }
    if (s->pos >= s->data.size()) {
      if (s->endless && !s->data.empty()) {
        s->pos = 0;
      } else {
        ++s->ends;
        if (s->loop) s->pos = 0;
        return audio::SourceRead{.end = true};
      }
    }
    std::size_t k = std::min({n, s->data.size() - s->pos, s->chunk});
    std::memcpy(buf, s->data.data() + s->pos, k);
    s->pos += k;
    s->bytes += k;
    return audio::SourceRead{.bytes = k};
  };
}

inline std::size_t BytesRead(Script& s) {
  std::lock_guard l(s.mu);
  return s.bytes;
}

// The close of an audio test's main, given what RUN_ALL_TESTS returned: waits for
// the audio output's tasks, since tasks still running while the process exits end
// it badly under emulation; a task that does not end fails the run.
inline int AfterAudioTests(int failed) {
  if (!audio::AwaitThreads(0, std::chrono::seconds(10))) return 1;
  return failed;
}

}  // namespace testsupport
