// Placeholder until the ALSA output lands: contexts are ready at once, players
// stay silent and report that they play until reset or closed.
#include "audio/audio.h"

#include <mutex>

namespace audio {
struct Context {};
struct Ready {};
struct Player {
  std::mutex mu;
  double volume = 1.0;
  bool playing = false, closed = false;
};
NewContextResult NewContext(int, int, int) {
  return {std::make_shared<Context>(), std::make_shared<Ready>(), {}};
}
void WaitReady(Ready&) {}
std::shared_ptr<Player> NewPlayer(const std::shared_ptr<Context>&, Source) {
  return std::make_shared<Player>();
}
void SetVolume(Player& p, double v) { std::lock_guard l(p.mu); p.volume = v; }
double Volume(Player& p) { std::lock_guard l(p.mu); return p.volume; }
void Play(Player& p) { std::lock_guard l(p.mu); if (!p.closed) p.playing = true; }
bool IsPlaying(Player& p) { std::lock_guard l(p.mu); return p.playing; }
void Reset(Player& p) { std::lock_guard l(p.mu); p.playing = false; }
std::string Close(Player& p) { std::lock_guard l(p.mu); p.playing = false; p.closed = true; return {}; }
}  // namespace audio
