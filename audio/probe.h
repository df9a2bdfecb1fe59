// What tests, benchmarks and the system-test helper may watch of the audio output.
#pragma once

#include <chrono>
#include <cstddef>

namespace audio {

int Threads();      // the audio output's tasks running now
int Handles();      // ALSA playback handles open now
int PeakHandles();  // the most handles that were ever open at once
// Waits until at most n tasks run; false if that did not happen within limit.
bool AwaitThreads(int n, std::chrono::milliseconds limit);

// Called by every writer with each period just before it goes to snd_pcm_writei
// (count samples, interleaved). Set it before any context exists; null to stop.
using WriteObserver = void (*)(const float* samples, std::size_t count);
void SetWriteObserver(WriteObserver observer);

}  // namespace audio
