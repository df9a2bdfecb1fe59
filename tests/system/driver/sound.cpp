// Sound devices: a device that admits one stream, "default" failing so that a
// hint candidate serves, no sound device at all, qemu's USB sound card (48 kHz
// 16-bit only) with and without the group that ALSA's dmix needs; and the
// card-to-sound figures.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "box.h"
#include "cards.h"

using namespace guest;

SCENARIO("sound.one-stream") {
  UseSound(Sound::OneStream);
  Box b;
  b.Start(Cards(b, 0.6));
  // Card after card, each presented while the one before plays.
  const std::string ids[] = {A, B, A, B, Long};
  const char* files[] = {"a.mp3", "b.mp3", "a.mp3", "b.mp3", "long.mp3"};
  std::vector<double> typed;
  std::vector<Segment> want;
  for (std::size_t i = 0; i < 5; ++i) {
    typed.push_back(b.Card(ids[i], false, {"[list]", Status(ids[i], files[i])}));
    want.push_back({&Decoded(files[i]), {0.6}});
    Sleep(2);
  }
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, want);
  for (std::size_t i = 0; i < 5; ++i)
    RequireWithin("card " + std::to_string(i + 1) + " to its sound",
                  b.capture->TimeOf(m[i].start) - typed[i], 2.0);
  RequireNoLogs(b);
}

SCENARIO("sound.hint-candidate") {
  UseSound(Sound::BrokenDefault);
  Box b;
  b.Start(Cards(b, 0.6));
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(7.5);
  const Pcm& a = Decoded("a.mp3");
  std::vector<Matched> m = MatchSound(b.capture->Snapshot(), 0, {{&a, {0.6}}});
  RequirePlayedOut(m[0], a, "the file did not play out on the hint candidate");
  // Said once: why "default" failed, and where the sound goes instead.
  std::vector<std::string> logs = b.Logs();
  const std::string why =
      "audio: default: no such device in the sound configuration (card 9); "
      "playing on ";
  Require(logs.size() == 1 && IsLogLine(logs[0]) && logs[0].compare(20, why.size(), why) == 0 &&
              logs[0].ends_with(" instead"),
          "not one line that says where the sound goes: " +
              (logs.empty() ? std::string("none") : logs[0]));
  Note(logs[0].substr(20));
}

// Without a sound device every play card logs one line that says why.
SCENARIO("sound.none") {
  UseSound(Sound::None);
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(2);
  b.Card(VolUp, false, {"[list]", "vol+", Status(A, "a.mp3")});
  b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(2);
  Require(b.program->Running(), "cardplay ended without a sound device");
  std::vector<std::string> logs = b.Logs();
  const std::string why = "audio: no sound device takes the samples; default: ";
  Require(logs.size() == 2, "not one log line per play card: " + std::to_string(logs.size()));
  for (const std::string& l : logs)
    Require(IsLogLine(l) && l.compare(20, why.size(), why) == 0, "log line \"" + l + "\"");
  Note(logs[0].substr(20));
}

SCENARIO("figures.card-to-sound") {
  UseSound(Sound::Loopback);
  Box b;
  Catalogue c = Cards(b, 0.6);
  b.dir.Copy("mb1.mp3");
  b.dir.Copy("mb10.mp3");
  const std::string One = "0000000011", Ten = "0000000012";
  c.playlist.push_back({One, "mb1.mp3"});
  c.playlist.push_back({Ten, "mb10.mp3"});
  b.Start(c);
  b.Card(A, false,
         {"[list]", Status(A, "a.mp3")});  // the first playback of the run opens the device
  Sleep(1.5);
  for (const auto& [id, file] :
       {std::pair{One, std::string("mb1.mp3")}, std::pair{Ten, std::string("mb10.mp3")}}) {
    b.Card(Missing, false, {"[list]", Status(Missing, "missing.mp3")});  // silence first
    Sleep(1.5);
    double t = b.Card(id, false, {"[list]", Status(id, file)});
    std::optional<std::size_t> first;
    double deadline = Now() + 60;
    while (!(first = b.capture->FirstSound(b.capture->FrameAt(t))) && Now() < deadline) Sleep(0.05);
    Require(first.has_value(), file + " did not sound within 60 s");
    Note("card to first sound, " + file + ": " + Ms(b.capture->TimeOf(*first) - t));
    Sleep(1);
  }
}

namespace {

// qemu's USB sound card in the guest, alone: the loopback is unloaded. Whether the
// group "audio" exists decides whether ALSA's "default" (dmix) opens.
struct UsbSound {
  explicit UsbSound(bool audioGroup) {
    UseSound(Sound::None);
    for (const char* m : {"xhci-pci", "snd-usb-audio"})
      Require(std::system((std::string("modprobe ") + m).c_str()) == 0,
              std::string("modprobe ") + m);
    double deadline = Now() + 20;
    struct stat st {};
    while (stat("/proc/asound/Audio", &st) != 0) {
      Require(Now() < deadline, "no USB sound card \"Audio\" within 20 s (qemu's usb-audio?)");
      Sleep(0.1);
    }
    std::ofstream("/etc/group", std::ios::trunc)
        << "root:x:0:\n"
        << (audioGroup ? "audio:x:29:\n" : "") << "nogroup:x:65534:\n";
  }
  ~UsbSound() {
    std::ofstream("/etc/group", std::ios::trunc) << "root:x:0:\nnogroup:x:65534:\n";
    double deadline = Now() + 10;
    while (std::system("modprobe -r snd-usb-audio 2>/dev/null") != 0 && Now() < deadline)
      Sleep(0.1);
  }
};

// What the host should find in qemu's WAV file, in order: one line per card heard.
void ExpectOnUsb(const std::string& file, double volume) {
  std::ofstream(Out + "/usb-expect", std::ios::app) << file << " " << volume << "\n";
}

}  // namespace

SCENARIO("sound.usb-default") {
  UsbSound usb(true);
  Box b;
  b.Start(Cards(b, 0.6), "cardplay", false);
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(7);
  b.Card(B, false, {"[list]", Status(B, "b.mp3")});
  Sleep(7);
  RequireNoLogs(b);
  ExpectOnUsb("a.mp3", 0.6);
  ExpectOnUsb("b.mp3", 0.6);
}

// Without the group "default", "plug:default" and the card's hw device (which
// refuses float samples) fail; its plughw device takes them.
SCENARIO("sound.usb-no-audio-group") {
  UsbSound usb(false);
  Box b;
  b.Start(Cards(b, 1.0), "cardplay", false);
  b.Card(A, false, {"[list]", Status(A, "a.mp3")});
  Sleep(7);
  std::vector<std::string> logs = b.Logs();
  if (logs.empty() || (logs.size() == 1 && logs[0].ends_with(" instead"))) {
    ExpectOnUsb("a.mp3", 1.0);
    Note("sounded through another candidate: " + logs[0].substr(20));
  } else {
    Require(logs.size() == 1, "more than one log line for one card");
    Note("no candidate: " + logs[0]);
  }
}

namespace {

struct Window {
  double rms, zcr;  // level, and zero crossings per second of the left channel
};

// Windows of a tenth of a second of interleaved 16-bit stereo at rate.
std::vector<Window> Windows(const std::vector<std::int16_t>& s, unsigned rate) {
  std::vector<Window> w;
  std::size_t len = rate / 10;
  for (std::size_t at = 0; (at + len) * 2 <= s.size(); at += len) {
    double sum = 0;
    int crossings = 0;
    for (std::size_t f = at; f < at + len; ++f) {
      double l = s[2 * f] / 32768.0, r = s[2 * f + 1] / 32768.0;
      sum += (l * l + r * r) / 2;
      if (f > at && (s[2 * f - 2] < 0) != (s[2 * f] < 0)) ++crossings;
    }
    w.push_back({std::sqrt(sum / static_cast<double>(len)), crossings * 10.0});
  }
  return w;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// On the host, after the guest: qemu's WAV file holds every expected card in order,
// each for its whole length, at its file's pitch and at the box volume (times the
// USB card's own volume control, about 0.94).
SCENARIO("host.usb-wav") {
  const char* wav = std::getenv("SYSTEST_WAV");
  const char* expect = std::getenv("SYSTEST_EXPECT");
  const char* fixtures = std::getenv("SYSTEST_FIXTURES");
  Require(wav && expect && fixtures, "SYSTEST_WAV, SYSTEST_EXPECT and SYSTEST_FIXTURES are needed");
  Fixtures = fixtures;
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Require(bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0, std::string(wav) + " is no WAV");
  unsigned rate = 0, channels = 0, bits = 0;
  std::size_t data = 0, at = 12;
  auto u32 = [&](std::size_t p) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + p, 4);
    return v;
  };
  while (at + 8 <= bytes.size()) {
    std::string id = bytes.substr(at, 4);
    std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      channels = static_cast<unsigned char>(bytes[at + 10]);
      rate = u32(at + 12);
      bits = static_cast<unsigned char>(bytes[at + 22]);
    }
    if (id == "data") {
      data = at + 8;
      break;
    }
    at += 8 + size;
  }
  Require(data && channels == 2 && bits == 16, "the WAV is not 16-bit stereo");
  std::vector<std::int16_t> s((bytes.size() - data) / 2);
  std::memcpy(s.data(), bytes.data() + data, s.size() * 2);
  Note("WAV: " + std::to_string(rate) + " Hz, " + std::to_string(s.size() / 2 / rate) + " s");

  struct Want {
    std::string file;
    double volume, zcr, rms, seconds;
  };
  std::vector<Want> wants;
  std::ifstream list(expect);
  for (std::string file; list >> file;) {
    Want w{file, 0, 0, 0, 0};
    list >> w.volume;
    const Pcm& pcm = Decoded(file);
    std::vector<double> z, r;
    for (const Window& x : Windows(pcm.samples, 44100))
      if (x.rms > 0.01) z.push_back(x.zcr), r.push_back(x.rms);
    w.zcr = Median(z);
    w.rms = Median(r) * w.volume;
    w.seconds = static_cast<double>(pcm.Frames()) / 44100;
    wants.push_back(w);
  }
  // Each window is silence, one of the expected files by its pitch, or neither;
  // runs of the same file make the sounds heard.
  struct Run {
    std::string file;
    std::vector<double> rms, zcr;
  };
  std::vector<Run> runs;
  bool quiet = true;  // silence ends a run
  for (const Window& x : Windows(s, rate)) {
    if (x.rms <= 0.005) {
      quiet = true;
      continue;
    }
    std::string file;
    for (const Want& w : wants)
      if (std::fabs(x.zcr / w.zcr - 1) < 0.03) file = w.file;
    if (file.empty()) continue;  // neither: a start or an end
    if (quiet || runs.empty() || runs.back().file != file) runs.push_back({file, {}, {}});
    quiet = false;
    runs.back().rms.push_back(x.rms);
    runs.back().zcr.push_back(x.zcr);
  }
  std::erase_if(runs, [](const Run& r) { return r.rms.size() < 5; });  // flickers
  std::string heard;
  for (const Run& r : runs) heard += r.file + " ";
  Note("heard: " + heard);
  Require(runs.size() == wants.size(),
          "heard " + std::to_string(runs.size()) + " sounds, not " + std::to_string(wants.size()));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Want& w = wants[i];
    const Run& r = runs[i];
    Require(r.file == w.file,
            "sound " + std::to_string(i + 1) + " is " + r.file + ", not " + w.file);
    double seconds = static_cast<double>(r.rms.size()) / 10, level = Median(r.rms) / w.rms,
           pitch = Median(r.zcr) / w.zcr;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s: %.1f s of %.1f, level %.3f of the expected, pitch %.4f",
                  w.file.c_str(), seconds, w.seconds, level, pitch);
    Note(buf);
    Require(seconds > w.seconds - 0.5 && seconds < w.seconds + 0.5, std::string(buf));
    Require(level > 0.85 && level < 1.05, std::string(buf));
    Require(std::fabs(pitch - 1) < 0.01, std::string(buf));
  }
}
