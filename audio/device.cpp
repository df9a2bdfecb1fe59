#include "audio/device.h"

#include <mutex>

#include "audio/candidates.h"

namespace audio {

namespace {

void Quiet(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(Quiet); });
}

bool Configure(snd_pcm_t* pcm, int rate, int channels, snd_pcm_uframes_t* period) {
  snd_pcm_hw_params_t* hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) < 0) return false;
  auto r = static_cast<unsigned>(rate);
  snd_pcm_uframes_t buffer = 2048;
  snd_pcm_uframes_t frames = 1024;
  int dir = 0;
  bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) >= 0 &&
            snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels)) >= 0 &&
            snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
            snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr) >= 0 &&
            snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) >= 0 &&
            snd_pcm_hw_params_set_period_size_near(pcm, hw, &frames, &dir) >= 0 &&
            snd_pcm_hw_params(pcm, hw) >= 0;
  snd_pcm_hw_params_free(hw);
  // The granted rate is deliberately not read back: mixing stays at the stream's rate.
  *period = frames;
  return ok && frames > 0;
}

}  // namespace

Device OpenDevice(int rate, int channels) {
  SilenceAlsa();
  snd_pcm_t* pcm = nullptr;
  for (const std::string& name : Candidates(DeviceHints())) {
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) >= 0) break;
    pcm = nullptr;
  }
  if (!pcm) return {};
  Device d;
  if (!Configure(pcm, rate, channels, &d.period)) {
    snd_pcm_close(pcm);
    return {};
  }
  d.pcm = pcm;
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
