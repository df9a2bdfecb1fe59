// The session's state machine, Move, one transition at a time: the stage each event
// leads to, and the latch that a player's start sets and only the session's end clears.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/context.h"
#include "audio/session.h"
#include "audio/voice.h"

namespace {

using audio::Event;
using audio::Phase;
using audio::State;

const char* Name(State s) {
  switch (s) {
    case State::Idle:
      return "Idle";
    case State::Waiting:
      return "Waiting";
    case State::Opening:
      return "Opening";
    case State::Open:
      return "Open";
    case State::Queued:
      return "Queued";
    case State::Starting:
      return "Starting";
    case State::Sounding:
      return "Sounding";
    case State::Ending:
      return "Ending";
    case State::Lost:
      return "Lost";
    case State::Dead:
      return "Dead";
  }
  return "?";
}

const char* Name(Event e) {
  switch (e) {
    case Event::Begin:
      return "Begin";
    case Event::Voices:
      return "Voices";
    case Event::Granted:
      return "Granted";
    case Event::Opened:
      return "Opened";
    case Event::AllStuck:
      return "AllStuck";
    case Event::Releasing:
      return "Releasing";
    case Event::Ended:
      return "Ended";
    case Event::Failed:
      return "Failed";
    case Event::Lost:
      return "Lost";
    case Event::Retry:
      return "Retry";
  }
  return "?";
}

struct Case {
  State from;
  Event event;
  std::optional<Phase> voice;  // the context's one voice, if it has one
  State to;
};

// A voice that fills or plays is a started player; a paused or closed one is not.
constexpr Phase kStarted = Phase::Filling;

const Case kCases[] = {
    // A device task starts: it waits for the device, queued if a player started.
    {State::Idle, Event::Begin, std::nullopt, State::Waiting},
    {State::Idle, Event::Begin, Phase::Paused, State::Waiting},
    {State::Idle, Event::Begin, Phase::Closed, State::Waiting},
    {State::Idle, Event::Begin, Phase::Filling, State::Queued},
    {State::Idle, Event::Begin, Phase::Playing, State::Queued},
    // A voice changed: only the latch moves, and only in a running session.
    {State::Idle, Event::Voices, kStarted, State::Idle},
    {State::Waiting, Event::Voices, std::nullopt, State::Waiting},
    {State::Waiting, Event::Voices, kStarted, State::Queued},
    {State::Opening, Event::Voices, kStarted, State::Starting},
    {State::Open, Event::Voices, Phase::Paused, State::Open},
    {State::Open, Event::Voices, kStarted, State::Sounding},
    {State::Ending, Event::Voices, kStarted, State::Ending},
    // Once set, the latch stays while the players pause again.
    {State::Queued, Event::Voices, Phase::Paused, State::Queued},
    {State::Starting, Event::Voices, Phase::Paused, State::Starting},
    {State::Sounding, Event::Voices, Phase::Paused, State::Sounding},
    // The device granted: a candidate is opened.
    {State::Waiting, Event::Granted, std::nullopt, State::Opening},
    {State::Waiting, Event::Granted, kStarted, State::Starting},
    {State::Queued, Event::Granted, Phase::Paused, State::Starting},
    // A candidate opened.
    {State::Opening, Event::Opened, std::nullopt, State::Open},
    {State::Opening, Event::Opened, kStarted, State::Sounding},
    {State::Starting, Event::Opened, Phase::Paused, State::Sounding},
    // Only stuck candidates were left: back to waiting, the latch kept.
    {State::Opening, Event::AllStuck, std::nullopt, State::Waiting},
    {State::Opening, Event::AllStuck, kStarted, State::Queued},
    {State::Starting, Event::AllStuck, Phase::Paused, State::Queued},
    // Nothing sounds any more, and the session's end clears the latch.
    {State::Sounding, Event::Releasing, Phase::Paused, State::Ending},
    {State::Open, Event::Releasing, kStarted, State::Ending},
    {State::Ending, Event::Ended, Phase::Paused, State::Idle},
    {State::Ending, Event::Ended, kStarted, State::Idle},
    {State::Open, Event::Ended, std::nullopt, State::Idle},
    // A failure stops the context from any state, and Dead is for good.
    {State::Idle, Event::Failed, std::nullopt, State::Dead},
    {State::Waiting, Event::Failed, kStarted, State::Dead},
    {State::Starting, Event::Failed, kStarted, State::Dead},
    {State::Sounding, Event::Failed, Phase::Playing, State::Dead},
    {State::Dead, Event::Begin, kStarted, State::Dead},
    {State::Dead, Event::Voices, kStarted, State::Dead},
    {State::Dead, Event::Granted, std::nullopt, State::Dead},
    {State::Dead, Event::Opened, std::nullopt, State::Dead},
    {State::Dead, Event::AllStuck, std::nullopt, State::Dead},
    {State::Dead, Event::Releasing, std::nullopt, State::Dead},
    {State::Dead, Event::Ended, std::nullopt, State::Dead},
    {State::Dead, Event::Lost, kStarted, State::Dead},
    {State::Dead, Event::Retry, kStarted, State::Dead},
    // The device stopped mid-song: the session waits for it, and a try again waits
    // for the device as a new session does, queued while the song still plays.
    {State::Sounding, Event::Lost, Phase::Playing, State::Lost},
    {State::Lost, Event::Retry, std::nullopt, State::Waiting},
    {State::Lost, Event::Retry, kStarted, State::Queued},
    {State::Lost, Event::Failed, kStarted, State::Dead},
    // Only a lost session is tried again.
    {State::Waiting, Event::Retry, std::nullopt, State::Waiting},
    {State::Sounding, Event::Retry, Phase::Playing, State::Sounding},
};

TEST(Move, EachEventLeadsFromAStateToItsNext) {
  for (const Case& k : kCases) {
    std::string phase = "no voice";
    if (k.voice == Phase::Paused) phase = "a paused voice";
    if (k.voice == Phase::Filling) phase = "a filling voice";
    if (k.voice == Phase::Playing) phase = "a playing voice";
    if (k.voice == Phase::Closed) phase = "a closed voice";
    SCOPED_TRACE(std::string(Name(k.from)) + " + " + Name(k.event) + ", " + phase);
    std::shared_ptr<audio::Context> c = audio::MakeContext(44100, 2, 2);
    std::lock_guard l(c->mu);
    c->state = k.from;
    if (k.voice) {
      auto v = std::make_shared<audio::Voice>();
      v->phase = *k.voice;
      c->voices.push_back(v);
    }
    audio::Move(*c, k.event);
    EXPECT_STREQ(Name(c->state), Name(k.to));
  }
}

}  // namespace
