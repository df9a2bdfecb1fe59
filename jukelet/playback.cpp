// The playback task: one play card's MP3 file through the sound device, following
// the box volume once a second until its card is replaced or its player stops.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/byte_source.h"
#include "base/open_path.h"
#include "base/task.h"
#include "jukelet/jukelet.h"
#include "jukelet/report.h"
#include "mp3/mp3.h"

namespace jukelet {

namespace {

// Opens the card's file for the decoder; on failure the result's error is the
// line to log. Only a regular file has an end and can be scanned and rewound; a
// directory goes on to the decoder, whose first read names it. Other kinds are
// not even opened where the path shows them (opening a device may act on it),
// and the open does not wait, so a FIFO without a writer cannot hold the task.
base::OpenedPath OpenCardFile(const std::string& path) {
  const auto playable = [](const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
  };
  const std::string notPlayable = "open " + path + ": not a regular file";
  base::OpenedPath file;
  struct stat st {};
  if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 && !playable(st)) {
    file.error = notPlayable;
    return file;
  }
  file = base::OpenPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.error.empty()) return file;
  if (::fstat(file.fd.raw, &st) != 0 || !playable(st)) {  // replaced since the look
    file.fd.Close();
    file.error = notPlayable;
    return file;
  }
  const int flags = ::fcntl(file.fd.raw, F_GETFL);
  if (flags >= 0) (void)::fcntl(file.fd.raw, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

// Whether a newer play card has been made current since this task's was.
bool Superseded(Jukelet& box, std::uint64_t turn) {
  return Load(box, &Jukelet::plays) != turn;
}

// The card's file as the decoder's source. While the decoder is created (which
// reads the whole file) every read first asks whether a newer card has come, so
// that a large file or a slow card ends that work within one read. Later reads
// come from the audio output's tasks and ask nothing.
struct CardFile {
  const base::Fd& fd;
  Jukelet& box;
  std::uint64_t turn;
  bool creating = true;
};

base::SourceRead ReadCardFile(void* handle, unsigned char* buf, std::size_t n) {
  auto& file = *static_cast<CardFile*>(handle);
  if (file.creating && Superseded(file.box, file.turn))
    return {.error = "superseded", .stopped = true};
  return base::ReadFd(file.fd, buf, n);
}

base::SourceSeek SeekCardFile(void* handle, long long offset, int whence) {
  return base::SeekFd(static_cast<CardFile*>(handle)->fd, offset, whence);
}

// The player the box holds now. Every step of a task but its final close acts on
// this one rather than on the task's own: once a newer task has stored its player,
// an older task that still polls drives and watches the newer player, so that the
// same card shown again keeps one sound and the older task ends with it.
std::shared_ptr<audio::Player> HeldNow(Jukelet& box) {
  return Load(box, &Jukelet::Player);
}

// Everything after the file is open; the caller closes the file. A task that a
// newer card has superseded ends before it creates its context, or its player, or
// starts it; a player it started just then is reset at once.
void PlayFile(Jukelet& box, std::uint64_t turn, const base::Fd& fd, const std::string& playingID,
              const std::string& path) {
  CardFile file{fd, box, turn};
  mp3::Created created = mp3::Create({&file, ReadCardFile, SeekCardFile}, path);
  file.creating = false;  // before any task of the audio output reads
  if (!created.decoder) {
    if (!created.stopped) Log(created.error);
    return;
  }
  if (Superseded(box, turn)) return;
  mp3::Decoder& decoder = *created.decoder;
  audio::NewContextResult context = audio::NewContext(mp3::SampleRate(decoder), 2, 2);
  Store(box, &Jukelet::PlayerContext, context.context);  // before the failure is looked at
  if (!context.error.empty()) {
    Log(context.error);
    return;
  }
  for (const std::string& note : audio::WaitReady(*context.ready)) Log(note);
  if (Superseded(box, turn)) return;

  // A newer task may have published its context meanwhile; the box's counts.
  std::shared_ptr<audio::Context> on = Load(box, &Jukelet::PlayerContext);
  if (!on) on = context.context;
  auto source = [&decoder](unsigned char* buf, std::size_t n) {
    return mp3::Read(decoder, buf, n);
  };
  std::shared_ptr<audio::Player> made = audio::NewPlayer(on, source), own, replaced;
  {
    // Only the newest task stores its player: resolution resets what it finds here
    // after counting the newer card.
    std::lock_guard l(box.lock);
    if (box.plays == turn) {
      replaced = std::exchange(box.Player, made);
      own = box.Player;
    }
  }
  // An older player the box held last closes here, with the box's lock let go.
  replaced = nullptr;
  if (!own) return;  // the player that was never stored closes as it goes

  audio::SetVolume(*HeldNow(box), Load(box, &Jukelet::Volume));
  audio::Start(*HeldNow(box));
  // A newer card counted between the store and the play found this player not yet
  // playing: silence it now rather than at the next check.
  if (Superseded(box, turn)) audio::Reset(*own);
  for (;;) {
    const PlayCard* current = Load(box, &Jukelet::CurrentPlayCard);
    if (current == nullptr || current->ID != playingID) break;
    // The same card presented again: the newer task plays it, this one ends.
    if (Superseded(box, turn)) break;
    // The test and the set are two reads: a newer player may come between.
    double has = audio::Volume(*HeldNow(box));
    double volume = Load(box, &Jukelet::Volume);
    if (has != volume) audio::SetVolume(*HeldNow(box), volume);
    std::this_thread::sleep_for(std::chrono::seconds{1});
    if (!audio::IsPlaying(*HeldNow(box))) break;
  }
  (void)audio::Close(*own);  // before the file: no read may reach a closed file
}

void PlaybackTask(Jukelet& box, std::uint64_t turn) {
  const PlayCard* card = Load(box, &Jukelet::CurrentPlayCard);
  if (card == nullptr) return;
  // Card records never change, so the task may keep reading its card's texts.
  const std::string& path = card->File;
  base::OpenedPath file = OpenCardFile(path);
  if (!file.error.empty()) {
    Log(file.error);
    return;
  }
  PlayFile(box, turn, file.fd, card->ID, path);
}

// What the audio output says by itself (a sound device that stopped answering).
void LogNote(const std::string& line) {
  Log(line);
}

void LogOutOfMemory(const char* who) {
  LogParts({who, ": ", base::kOutOfMemory});
}

}  // namespace

void LogAudioNotes() {
  audio::SetNoteSink(LogNote);
  // From here on, start-up is done: a task that runs out of memory says so and ends,
  // and the box goes on.
  base::outOfMemorySink.store(LogOutOfMemory);
}

void Play(Jukelet& box) {
  // The task learns which count of play cards it was started for.
  std::uint64_t turn = Load(box, &Jukelet::plays);
  // Out of threads or memory: this card stays silent, and says why.
  std::string failed = base::StartTask([&box, turn] { PlaybackTask(box, turn); }, "play");
  if (!failed.empty()) Log("play: " + failed);
}

}  // namespace jukelet
