// Players' voices: their rings and their mixing state, each change one step under
// the context's lock that reports what it changed. The only waits (for a fill in
// progress, or for a read in flight) are on a condition variable, which lets the
// lock go while it waits.
#include "audio/voice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/mixer.h"
#include "audio/registry.h"
#include "base/system_text.h"

namespace audio {

std::shared_ptr<Voice> AddVoice(Context& c, Source source) {
  auto v = std::make_shared<Voice>();
  v->source = std::move(source);
  v->ring.resize(c.bufferBytes);
  c.voices.push_back(v);
  return v;
}

void AfterFill(Voice& v, std::unique_lock<std::mutex>& l) {
  v.changed.wait(l, [&] { return v.phase != Phase::Filling; });
}

bool BeginFill(Voice& v) {
  if (v.phase != Phase::Paused || v.ring.empty()) return false;
  v.phase = Phase::Filling;
  return true;
}

void CancelFill(Voice& v) {
  v.phase = Phase::Paused;
  v.changed.notify_all();
}

bool Rewind(Voice& v) {
  if (v.phase == Phase::Closed) return false;
  v.phase = Phase::Paused;
  v.head = v.size = 0;
  v.ended = false;
  v.dry = false;
  ++v.gen;  // a read in flight is dropped, and nobody waits for it
  v.changed.notify_all();
  return true;
}

bool Leave(Context& c, Voice& v) {
  if (v.phase == Phase::Closed) return false;
  v.phase = Phase::Closed;
  v.head = v.size = 0;
  std::erase_if(c.voices, [&](const std::shared_ptr<Voice>& p) { return p.get() == &v; });
  v.changed.notify_all();
  return true;
}

Source TakeSource(Voice& v, std::unique_lock<std::mutex>& l) {
  v.changed.wait(l, [&] { return !v.reading; });
  Source s = std::move(v.source);
  v.source = nullptr;
  return s;
}

void SetLevel(Voice& v, double volume) {
  v.volume = volume;
}

bool HasRoom(const Context& c, const Voice& v) {
  return (v.phase == Phase::Filling || v.phase == Phase::Playing) && v.source && !v.ended &&
         !v.dry && v.size + c.frameBytes <= v.ring.size();
}

bool WantsTopUp(const Context& c, const Voice& v) {
  return !v.reading && HasRoom(c, v) && (v.phase == Phase::Filling || v.size < v.ring.size() / 2);
}

// Made at start, since it is said when memory has run out.
const std::string kOutOfMemoryLine = std::string("audio: ") + base::kOutOfMemory;

void ReadInto(Context& c, Voice& v, std::unique_lock<std::mutex>& l) {
  std::size_t cap = v.ring.size();
  std::size_t tail = (v.head + v.size) % cap;
  // The free span up to the ring's end; the next read goes on from its start.
  std::size_t want = std::min(cap - v.size, cap - tail);
  unsigned char* at = v.ring.data() + tail;
  std::uint64_t gen = v.gen;
  v.reading = true;
  l.unlock();
  // Only close clears the source, and it waits for this read first. A source that
  // runs out of memory (a decoder's buffer) fails its read, and closes its player.
  SourceRead r;
  try {
    r = v.source(at, want);
  } catch (const std::bad_alloc&) {
    // Said here, with no lock held: the player's owner may drop its close's text.
    Say(kOutOfMemoryLine);
    r = SourceRead{};
    r.error = base::kOutOfMemory;
  }
  l.lock();
  v.reading = false;
  v.changed.notify_all();
  Accept(c, v, r, want, gen);
}

void Accept(Context& c, Voice& v, const SourceRead& r, std::size_t asked, std::uint64_t gen) {
  if (v.phase == Phase::Closed || gen != v.gen) return;  // reset or closed while reading
  if (!r.error.empty()) {
    v.error = r.error;
    Leave(c, v);  // a failed read closes the player
    return;
  }
  std::size_t n = std::min({r.bytes, asked, v.ring.size() - v.size});
  v.size += n;
  v.dry = n == 0 && !r.end;
  if (r.end) v.ended = true;
}

namespace {

// Under c.mu: the paused rule. A voice whose source ended with less than a frame
// left has played out: it is paused, empty. False: it has more to play.
bool PausedIfPlayedOut(const Context& c, Voice& v) {
  if (!v.ended || v.size >= c.frameBytes) return false;
  v.head = v.size = 0;
  v.phase = Phase::Paused;
  v.changed.notify_all();
  return true;
}

}  // namespace

void JoinMixing(const Context& c, Voice& v) {
  if (v.phase != Phase::Filling || PausedIfPlayedOut(c, v)) return;
  v.phase = Phase::Playing;
  v.changed.notify_all();
}

Mixed MixPeriod(Context& c, float* out, std::size_t frames) {
  const std::size_t total = frames * static_cast<std::size_t>(c.channels);
  Mixed m;
  bool wrote = false;
  for (auto& vp : c.voices) {
    Voice& v = *vp;
    if (v.dry) {
      v.dry = false;
      m.topUp = true;
    }
    if (v.phase != Phase::Playing || v.ring.empty()) continue;
    auto volume = static_cast<float>(v.volume);
    std::size_t cap = v.ring.size();
    std::size_t bytes = std::min(frames, v.size / c.frameBytes) * c.frameBytes;
    // The ring holds whole frames up to its end, so a wrap never splits a sample.
    std::size_t first = std::min(bytes, cap - v.head);
    auto put = wrote ? MixInto : CopyInto;
    put(out, v.ring.data() + v.head, first / 2, volume);
    put(out + first / 2, v.ring.data(), (bytes - first) / 2, volume);
    if (!wrote) std::fill(out + bytes / 2, out + total, 0.0f);
    wrote = true;
    v.head = (v.head + bytes) % cap;
    v.size -= bytes;
    if (PausedIfPlayedOut(c, v)) {
      m.playedOut = true;
    } else {
      m.playing = true;
      m.topUp = m.topUp || WantsTopUp(c, v);
    }
  }
  if (!wrote) std::fill(out, out + total, 0.0f);
  return m;
}

bool Starved(const Context& c, std::size_t frames) {
  std::size_t bytes = frames * c.frameBytes;
  return std::any_of(c.voices.begin(), c.voices.end(), [&](const std::shared_ptr<Voice>& v) {
    return v->phase == Phase::Playing && v->size < bytes && !v->ended && !v->dry;
  });
}

}  // namespace audio
