#include "audio/device.h"

#include <cerrno>
#include <mutex>

namespace audio {

namespace {
// An underrun recovers with one; a device that still refuses after these many
// has stopped.
constexpr int kRecoveries = 4;

void Quiet(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(Quiet); });
}

Configured Configure(snd_pcm_t* pcm, int rate, int channels, bool period) {
  snd_pcm_hw_params_t* hw = nullptr;
  if (int rc = snd_pcm_hw_params_malloc(&hw); rc < 0) return {0, snd_strerror(rc)};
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
      (period && (rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &frames, &dir)) < 0) ||
      (rc = snd_pcm_hw_params(pcm, hw)) < 0;
  // Without a period size of ours, the one ALSA chose.
  if (!refused && !period) rc = snd_pcm_hw_params_get_period_size(hw, &frames, &dir);
  snd_pcm_hw_params_free(hw);
  if (refused || rc < 0) return {0, snd_strerror(rc)};
  // The granted rate is deliberately not read back: mixing stays at the stream's rate.
  if (frames == 0) return {0, snd_strerror(-EINVAL)};
  return {frames, {}};
}

std::string WritePeriod(snd_pcm_t* pcm, const float* samples, std::size_t frames, int channels) {
  auto ch = static_cast<std::size_t>(channels);
  std::size_t done = 0;
  int fruitless = 0;  // recoveries in a row after which the device took nothing
  while (done < frames) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples + done * ch, frames - done);
    if (n < 0) {
      // A sound server that went away (or was let go of) fails every write again
      // right after a recovery that passed: the device takes nothing any more.
      if (++fruitless > kRecoveries) {
        return std::string("audio: write: ") + snd_strerror(static_cast<int>(n));
      }
      if (int rc = snd_pcm_recover(pcm, static_cast<int>(n), 1); rc < 0) {
        return std::string("audio: write: ") + snd_strerror(rc);
      }
      continue;  // the same samples again
    }
    fruitless = 0;
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace audio
