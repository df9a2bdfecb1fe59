// Players: their operations, their filling task, and the mixing of one period.
#include <algorithm>
#include <cstring>

#include "audio/mixer.h"
#include "audio/player.h"

namespace audio {

namespace {

// A player created on no context: it never sounds.
std::shared_ptr<Context> Inert() {
  auto c = std::make_shared<Context>();
  c->rate = 44100;
  c->channels = 2;
  c->bytesPerSample = 2;
  c->frameBytes = 4;
  c->bufferBytes = BufferBytes(c->rate, c->channels, c->bytesPerSample);
  c->dead = true;
  return c;
}

// Under c.mu: the voice is out of audio; with its source ended it has played out.
void PlayedOut(Context& c, Voice& v) {
  if (!v.playing) return;
  v.playing = false;
  c.drainOnRelease = true;
  c.cv.notify_all();
}

// Under c.mu: leaves the mixing for good. True if it was sounding.
bool Leave(Context& c, Voice& v) {
  bool was = v.playing;
  v.playing = false;
  v.closed = true;
  v.head = v.size = 0;
  std::erase_if(c.voices, [&](const std::shared_ptr<Voice>& p) { return p.get() == &v; });
  if (was) {
    c.drainOnRelease = false;
    c.cv.notify_all();
  }
  return was;
}

void Fill(const std::shared_ptr<Context>& c, const std::shared_ptr<Voice>& v) {
  std::vector<unsigned char> scratch;
  {
    std::lock_guard src(v->srcMu);
    for (;;) {
      std::size_t want;
      std::uint64_t gen;
      {
        std::lock_guard l(c->mu);
        if (v->closed || v->ended || v->size + c->frameBytes > v->ring.size()) break;
        want = v->ring.size() - v->size;
        gen = v->gen;
      }
      scratch.resize(want);
      SourceRead r = v->source ? v->source(scratch.data(), want) : SourceRead{0, true, {}};
      std::lock_guard l(c->mu);
      Accept(*c, *v, r, scratch.data(), want, gen);
      if (v->dry) break;  // join with what there is; the mixer task reads on
    }
  }
  std::lock_guard l(c->mu);
  v->filling = false;
  --c->fills;
  if (!v->closed && !(v->ended && v->size < c->frameBytes)) v->playing = true;
  v->filled.notify_all();
  c->cv.notify_all();
}

// Waits for a fill in progress; returns holding the context's lock.
std::unique_lock<std::mutex> AfterFill(Player& p) {
  std::unique_lock l(p.context->mu);
  p.voice->filled.wait(l, [&] { return !p.voice->filling; });
  return l;
}

}  // namespace

bool Sounding(const Context& c) {
  return std::any_of(c.voices.begin(), c.voices.end(), [](auto& v) { return v->playing; });
}

void Accept(Context& c, Voice& v, const SourceRead& r, const unsigned char* data, std::size_t asked,
            std::uint64_t gen) {
  if (v.closed || gen != v.gen) return;  // reset or closed while reading
  if (!r.error.empty()) {
    v.error = r.error;
    Leave(c, v);  // a failed read closes the player
    return;
  }
  std::size_t n = std::min({r.bytes, asked, v.ring.size() - v.size});
  std::size_t cap = v.ring.size();
  v.dry = n == 0 && !r.end;
  if (n > 0) {
    std::size_t tail = (v.head + v.size) % cap;
    std::size_t first = std::min(n, cap - tail);
    std::memcpy(v.ring.data() + tail, data, first);
    std::memcpy(v.ring.data(), data + first, n - first);
    v.size += n;
  }
  if (r.end) {
    v.ended = true;
    if (v.size < c.frameBytes) {
      v.head = v.size = 0;
      PlayedOut(c, v);
    }
  }
}

bool MixPeriod(Context& c, float* out, std::size_t frames) {
  auto ch = static_cast<std::size_t>(c.channels);
  std::fill(out, out + frames * ch, 0.0f);
  bool refill = false;
  for (auto& vp : c.voices) {
    Voice& v = *vp;
    v.dry = false;
    if (!v.playing || v.ring.empty()) continue;
    auto volume = static_cast<float>(v.volume);
    std::size_t cap = v.ring.size();
    std::size_t n = std::min(frames, v.size / c.frameBytes);
    std::size_t bytes = n * c.frameBytes;
    // The ring holds whole frames up to its end, so a wrap never splits a sample.
    std::size_t first = std::min(bytes, cap - v.head);
    MixInto(out, v.ring.data() + v.head, first / 2, volume);
    MixInto(out + first / 2, v.ring.data(), (bytes - first) / 2, volume);
    v.head = (v.head + bytes) % cap;
    v.size -= bytes;
    if (v.ended && v.size < c.frameBytes) {
      v.head = v.size = 0;
      PlayedOut(c, v);
    } else if (!v.ended && !v.refilling && v.size + c.frameBytes <= cap) {
      refill = true;
    }
  }
  return refill;
}

Player::~Player() {
  Close(*this);
}

std::shared_ptr<Player> NewPlayer(const std::shared_ptr<Context>& context, Source source) {
  auto p = std::make_shared<Player>();
  p->context = context ? context : Inert();
  p->voice = std::make_shared<Voice>();
  p->voice->source = std::move(source);
  p->voice->ring.resize(p->context->bufferBytes);
  std::lock_guard l(p->context->mu);
  p->context->voices.push_back(p->voice);
  return p;
}

void SetVolume(Player& p, double volume) {
  std::lock_guard op(p.mu);
  auto l = AfterFill(p);
  p.voice->volume = volume;
}

double Volume(Player& p) {
  std::lock_guard op(p.mu);
  auto l = AfterFill(p);
  return p.voice->volume;
}

void Play(Player& p) {
  std::lock_guard op(p.mu);
  auto l = AfterFill(p);
  Context& c = *p.context;
  Voice& v = *p.voice;
  if (v.closed || v.playing) return;
  v.filling = true;
  ++c.fills;
  c.played = true;
  MaybeReopen(p.context);
  l.unlock();
  auto ctx = p.context;
  auto voice = p.voice;
  if (!Spawn([ctx, voice] { Fill(ctx, voice); })) Fill(ctx, voice);
}

bool IsPlaying(Player& p) {
  std::lock_guard op(p.mu);
  auto l = AfterFill(p);
  return p.voice->playing;
}

void Reset(Player& p) {
  std::lock_guard op(p.mu);
  auto l = AfterFill(p);
  Context& c = *p.context;
  Voice& v = *p.voice;
  if (v.closed) return;
  bool was = v.playing;
  v.playing = false;
  v.head = v.size = 0;
  v.ended = false;
  ++v.gen;
  if (was) {
    c.drainOnRelease = false;
    AwaitRelease(c, l);
  }
}

std::string Close(Player& p) {
  std::lock_guard op(p.mu);
  Context& c = *p.context;
  Voice& v = *p.voice;
  {
    auto l = AfterFill(p);
    if (v.closed) return v.error;
  }
  Source gone;
  bool was;
  std::string error;
  {
    std::lock_guard src(v.srcMu);  // a refill in flight ends first; none follows
    std::lock_guard l(c.mu);
    was = Leave(c, v);
    error = v.error;
    gone = std::move(v.source);
    v.source = nullptr;
  }
  gone = nullptr;
  if (was) {
    std::unique_lock l(c.mu);
    AwaitRelease(c, l);
  }
  return error;
}

}  // namespace audio
