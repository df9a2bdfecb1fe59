#include "audio/device.h"

#include <cerrno>
#include <mutex>

#include "audio/candidates.h"

namespace audio {

namespace {

void Quiet(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(Quiet); });
}

// Empty, or ALSA's text for the first call that refused.
std::string Configure(snd_pcm_t* pcm, int rate, int channels, snd_pcm_uframes_t* period) {
  snd_pcm_hw_params_t* hw = nullptr;
  if (int rc = snd_pcm_hw_params_malloc(&hw); rc < 0) return snd_strerror(rc);
  auto r = static_cast<unsigned>(rate);
  snd_pcm_uframes_t buffer = 2048;
  snd_pcm_uframes_t frames = 1024;
  int dir = 0;
  int rc = 0;
  // In this order; the first refusal ends it.
  bool refused =
      (rc = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE)) < 0 ||
      (rc = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels))) < 0 ||
      (rc = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
      (rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr)) < 0 ||
      (rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
      (rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &frames, &dir)) < 0 ||
      (rc = snd_pcm_hw_params(pcm, hw)) < 0;
  snd_pcm_hw_params_free(hw);
  if (refused) return snd_strerror(rc);
  // The granted rate is deliberately not read back: mixing stays at the stream's rate.
  *period = frames;
  return frames > 0 ? "" : snd_strerror(-EINVAL);
}

}  // namespace

Device OpenDevice(int rate, int channels) {
  SilenceAlsa();
  // The hints are asked for only once the two fixed names have failed; the order of
  // the candidates is the same either way.
  std::vector<std::string> names = Candidates(std::vector<Hint>{});
  bool hinted = false;
  std::string last, why;
  for (std::size_t i = 0;; ++i) {
    if (i == names.size() && !hinted) {
      hinted = true;
      names = Candidates(DeviceHints());
    }
    if (i >= names.size()) break;
    const std::string& name = names[i];
    snd_pcm_t* pcm = nullptr;
    if (int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0); rc < 0) {
      why = snd_strerror(rc);
    } else {
      Device d;
      why = Configure(pcm, rate, channels, &d.period);
      if (why.empty()) {
        d.pcm = pcm;
        d.name = name;
        return d;
      }
      snd_pcm_close(pcm);
    }
    last = name;
  }
  Device d;
  d.error = "audio: no sound device takes the samples; the last one tried, " + last + ": " + why;
  return d;
}

bool WriteAll(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels) {
  auto ch = static_cast<std::size_t>(channels);
  std::size_t done = 0;
  while (done < frames) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + done * ch, frames - done);
    if (n < 0) {
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return false;
      continue;  // the same samples again
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace audio
