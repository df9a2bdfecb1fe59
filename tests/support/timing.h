// The board's timing on this machine, for tests and benchmarks:
// - files that read like a slow SD card, so that creating a decoder on them takes
//   hundreds of milliseconds (every read that starts at a registered file's
//   beginning sleeps first; decoder creation starts there twice: at the first
//   frame, then for the whole-file scan);
// - a sound device paced to real time: the writers' observer sleeps one period's
//   play time for every period written, as a device whose buffer is full would.
// Compile timing.cpp into the executable itself (not through a library): its read
// must win over the C library's for the whole process.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace testsupport {

// Reads that start at offset 0 of the file at path sleep for delay first.
void SlowFile(const std::string& path, std::chrono::milliseconds delay);
// Every read of the file at path sleeps for delay first, as a file far larger
// than its reads would read from an SD card.
void SlowEveryRead(const std::string& path, std::chrono::milliseconds delay);
// The reads of a file registered above that have begun, wherever they started.
int Reads(const std::string& path);

// For audio::SetWriteObserver: sleeps as long as count samples of stereo at
// 44,100 Hz take to play, then calls the next observer, if one is set.
void Pace(const float* samples, std::size_t count);
using Observer = void (*)(const float* samples, std::size_t count);
void PaceThen(Observer next);

}  // namespace testsupport
