// Players: their operations, their filling task, and the mixing of one period.
// Every operation is one step under the context's lock; the only waits (for a fill
// of the same generation, or for a read in flight at close) are on a condition
// variable, which lets the lock go while it waits. Reset waits for nothing: it
// drops a fill in progress with the rest of the buffer.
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
  c->never = true;
  return c;
}

// Under c.mu: the voice is out of audio; with its source ended it has played out.
void PlayedOut(Context& c, Voice& v) {
  if (!v.playing) return;
  v.playing = false;
  c.drainOnRelease = true;
  c.cv.notify_all();
}

// Under c.mu: leaves the mixing for good.
void Leave(Context& c, Voice& v) {
  if (v.playing) c.drainOnRelease = false;
  v.playing = false;
  v.closed = true;
  v.head = v.size = 0;
  std::erase_if(c.voices, [&](const std::shared_ptr<Voice>& p) { return p.get() == &v; });
  c.cv.notify_all();
  v.changed.notify_all();
}

// Under c.mu: a fill of the player's present generation is running.
bool FillPending(const Voice& v) {
  return v.filling && v.fillGen == v.gen;
}

// Waits (unlocked) until no fill of the present generation runs.
void AfterFill(Voice& v, std::unique_lock<std::mutex>& l) {
  v.changed.wait(l, [&] { return !FillPending(v); });
}

void Fill(const std::shared_ptr<Context>& c, const std::shared_ptr<Voice>& v, std::uint64_t gen) {
  std::vector<unsigned char> scratch;
  std::unique_lock l(c->mu);
  for (;;) {
    // One read at a time: a fill cancelled by a reset may still be reading.
    v->changed.wait(l, [&] { return !v->reading || v->closed || v->gen != gen; });
    if (v->closed || v->gen != gen || v->ended || v->size + c->frameBytes > v->ring.size()) break;
    ReadOnce(*c, *v, gen, scratch, l);
    if (v->dry) break;  // join with what there is; the mixer task reads on
  }
  --c->fills;
  if (v->filling && v->fillGen == gen) {
    v->filling = false;
    if (!v->closed && v->gen == gen && !(v->ended && v->size < c->frameBytes)) v->playing = true;
  }
  v->changed.notify_all();
  c->cv.notify_all();
}

}  // namespace

bool Sounding(const Context& c) {
  return std::any_of(c.voices.begin(), c.voices.end(), [](auto& v) { return v->playing; });
}

bool WantsRefill(const Context& c, const Voice& v) {
  return v.playing && !v.ended && !v.reading && !v.dry && v.size + c.frameBytes <= v.ring.size();
}

void ReadOnce(Context& c, Voice& v, std::uint64_t gen, std::vector<unsigned char>& scratch,
              std::unique_lock<std::mutex>& l) {
  std::size_t want = v.ring.size() - v.size;
  v.reading = true;
  l.unlock();
  scratch.resize(want);
  SourceRead r = v.source ? v.source(scratch.data(), want) : SourceRead{0, true, {}};
  l.lock();
  v.reading = false;
  v.changed.notify_all();
  Accept(c, v, r, scratch.data(), want, gen);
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
    } else if (WantsRefill(c, v)) {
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
  std::unique_lock l(p.context->mu);
  AfterFill(*p.voice, l);
  p.voice->volume = volume;
}

double Volume(Player& p) {
  std::unique_lock l(p.context->mu);
  AfterFill(*p.voice, l);
  return p.voice->volume;
}

void Play(Player& p) {
  Context& c = *p.context;
  Voice& v = *p.voice;
  std::unique_lock l(c.mu);
  AfterFill(v, l);
  if (v.closed || v.playing) return;
  v.filling = true;
  v.fillGen = v.gen;
  ++c.fills;
  c.played = true;
  MaybeReopen(p.context);
  c.cv.notify_all();  // an open device is no longer idle
  std::uint64_t gen = v.gen;
  l.unlock();
  auto ctx = p.context;
  auto voice = p.voice;
  if (!Spawn([ctx, voice, gen] { Fill(ctx, voice, gen); })) Fill(ctx, voice, gen);
}

bool IsPlaying(Player& p) {
  std::unique_lock l(p.context->mu);
  AfterFill(*p.voice, l);
  return p.voice->playing;
}

void Reset(Player& p) {
  Context& c = *p.context;
  Voice& v = *p.voice;
  std::lock_guard l(c.mu);
  if (v.closed) return;
  if (v.playing) c.drainOnRelease = false;
  v.playing = false;
  v.head = v.size = 0;
  v.ended = false;
  v.dry = false;
  ++v.gen;            // a fill in progress is dropped, and nobody waits for it
  c.cv.notify_all();  // the device task gives the device up, in its own time
  v.changed.notify_all();
}

std::string Close(Player& p) {
  Context& c = *p.context;
  Voice& v = *p.voice;
  Source gone;
  std::string error;
  {
    std::unique_lock l(c.mu);
    AfterFill(v, l);
    if (!v.closed) Leave(c, v);
    // A read in flight ends first, so that none reaches the source once close returns.
    v.changed.wait(l, [&] { return !v.reading; });
    gone = std::move(v.source);
    v.source = nullptr;
    error = v.error;
  }
  gone = nullptr;
  return error;
}

}  // namespace audio
