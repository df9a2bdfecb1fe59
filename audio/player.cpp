// The players' operations: each changes the player's voice in one step under the
// context's lock (voice.cpp), and then, from what the voice reports, asks the
// session for what follows (session.cpp). Reset waits for nothing: it drops a fill
// in progress with the rest of the buffer.
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "audio/registry.h"
#include "audio/session.h"
#include "audio/voice.h"

namespace audio {

Player::~Player() {
  // A player whose voice could not be made (memory ran out in NewPlayer) has nothing
  // to close.
  if (!voice) return;
  // A destructor may not throw: memory that runs out for the source's failure text
  // (the last step of a close) loses the text alone.
  try {
    Close(*this);
  } catch (const std::bad_alloc&) {
  }
}

std::shared_ptr<Player> NewPlayer(const std::shared_ptr<Context>& context, Source source) {
  auto p = std::make_shared<Player>();
  p->context = context ? context : InertContext();
  std::lock_guard l(p->context->mu);
  p->voice = AddVoice(*p->context, std::move(source));
  return p;
}

void SetVolume(Player& p, double volume) {
  std::unique_lock l(p.context->mu);
  AfterFill(*p.voice, l);
  SetLevel(*p.voice, volume);
}

double Volume(Player& p) {
  std::unique_lock l(p.context->mu);
  AfterFill(*p.voice, l);
  return p.voice->volume;
}

void Start(Player& p) {
  std::string failed;
  {
    std::unique_lock l(p.context->mu);
    AfterFill(*p.voice, l);
    if (!BeginFill(*p.voice)) return;
    failed = Changed(p.context);
    if (!failed.empty()) CancelFill(*p.voice);  // nothing can fill it: it stays silent
  }
  Say(failed);
}

bool IsPlaying(Player& p) {
  std::unique_lock l(p.context->mu);
  AfterFill(*p.voice, l);
  return p.voice->phase == Phase::Playing;
}

void Reset(Player& p) {
  std::lock_guard l(p.context->mu);
  // The device task gives the device up, in its own time.
  if (Rewind(*p.voice)) (void)Changed(p.context);
}

std::string Close(Player& p) {
  Source taken;
  std::string error;
  {
    std::unique_lock l(p.context->mu);
    AfterFill(*p.voice, l);
    if (Leave(*p.context, *p.voice)) (void)Changed(p.context);
    // A read in flight ends first, so that none reaches the source once close returns.
    taken = TakeSource(*p.voice, l);
    error = p.voice->error;
  }
  taken = nullptr;
  return error;
}

}  // namespace audio
