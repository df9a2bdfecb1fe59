// The watch for a device call that does not return (watch.h).
#include "audio/watch.h"

#include <mutex>
#include <utility>
#include <vector>

#include "audio/letgo.h"

namespace audio {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::optional<Stuck> FindStuck(const Context& c) {
  std::int64_t since = c.callSince.load();
  if (since == 0 || NowNs() - since < std::chrono::nanoseconds(kStuck).count()) {
    return std::nullopt;
  }
  Stuck s{c.call.load(), c.device, c.session, {}};
  s.line = s.call == "snd_pcm_writei" || s.call == "snd_pcm_drain"
               ? "audio: sound device " + s.device + " stopped taking samples"
               : "audio: sound device " + s.device + " does not return from " + s.call;
  return s;
}

Clock::time_point NextLook(const Context& c) {
  std::int64_t since = c.callSince.load();
  if (since == 0) return Clock::now() + kStuck;
  return Clock::time_point(std::chrono::nanoseconds(since)) + kStuck + std::chrono::milliseconds(1);
}

void HoldSockets(Context& c) {
  std::optional<std::vector<Socket>> before;
  {
    std::lock_guard l(c.mu);
    before = c.opening;
  }
  std::vector<Socket> made = before ? SocketsSince(*before) : std::vector<Socket>{};
  std::lock_guard l(c.mu);
  c.held = std::move(made);
  c.opening.reset();
}

void HoldNoSockets(Context& c) {
  std::lock_guard l(c.mu);
  c.held.clear();
  c.opening.reset();
}

void LetGo(const Context& c) {
  ShutDown(c.opening ? SocketsSince(*c.opening) : c.held);
}

}  // namespace audio
