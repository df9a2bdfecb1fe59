// Joint stereo: mid/side below the intensity-coded part, intensity stereo above
// the last non-zero line of the right channel (per window for short blocks).
#include <algorithm>
#include <cmath>

#include "base/processor.h"
#include "mp3/ctmath.h"
#include "mp3/layer3.h"

namespace mp3 {
namespace {
constexpr float kInvSqrt2 = static_cast<float>(ct::kInvSqrt2);

struct Ratios {
  float mpeg1[7][2];    // (left, right) factors by is_pos 0..6
  float lsf[2][32][2];  // by intensity_scale and is_pos
  Ratios() {
    for (int p = 0; p < 7; ++p) {
      if (p == 6) {
        mpeg1[p][0] = 1.0f, mpeg1[p][1] = 0.0f;
        continue;
      }
      const double t = std::tan(p * ct::kPi / 12.0);
      mpeg1[p][0] = static_cast<float>(t / (1.0 + t));
      mpeg1[p][1] = static_cast<float>(1.0 / (1.0 + t));
    }
    for (int scale = 0; scale < 2; ++scale) {
      const double io = scale ? ct::kInvSqrt2 : 0.84089641525371454;  // 2^-1/2, 2^-1/4
      for (int p = 0; p < 32; ++p) {
        double l = 1.0, r = 1.0;
        if (p & 1)
          l = std::pow(io, (p + 1) / 2);
        else if (p != 0)
          r = std::pow(io, p / 2);
        lsf[scale][p][0] = static_cast<float>(l);
        lsf[scale][p][1] = static_cast<float>(r);
      }
    }
  }
};
const Ratios kRatios;

void MidSide(float xr[2][kLines], int from, int to) {
  int i = from;
#if CARDPLAY_PATH_ARMV6_VFP
  // ARM's VFP: eight lines a step in block loads and stores (GCC emits single
  // ones), the same operations as below.
  float* mid = xr[0] + i;
  float* side = xr[1] + i;
  for (; i + 8 <= to; i += 8)
    asm("vldmia %[m], {s16-s23}\n\tvldmia %[d], {s24-s31}\n\t"
        "vadd.f32 s8, s16, s24\n\tvsub.f32 s16, s16, s24\n\t"
        "vadd.f32 s9, s17, s25\n\tvsub.f32 s17, s17, s25\n\t"
        "vadd.f32 s10, s18, s26\n\tvsub.f32 s18, s18, s26\n\t"
        "vadd.f32 s11, s19, s27\n\tvsub.f32 s19, s19, s27\n\t"
        "vadd.f32 s12, s20, s28\n\tvsub.f32 s20, s20, s28\n\t"
        "vadd.f32 s13, s21, s29\n\tvsub.f32 s21, s21, s29\n\t"
        "vadd.f32 s14, s22, s30\n\tvsub.f32 s22, s22, s30\n\t"
        "vadd.f32 s15, s23, s31\n\tvsub.f32 s23, s23, s31\n\t"
        "vmul.f32 s8, s8, %[c]\n\tvmul.f32 s16, s16, %[c]\n\t"
        "vmul.f32 s9, s9, %[c]\n\tvmul.f32 s17, s17, %[c]\n\t"
        "vmul.f32 s10, s10, %[c]\n\tvmul.f32 s18, s18, %[c]\n\t"
        "vmul.f32 s11, s11, %[c]\n\tvmul.f32 s19, s19, %[c]\n\t"
        "vmul.f32 s12, s12, %[c]\n\tvmul.f32 s20, s20, %[c]\n\t"
        "vmul.f32 s13, s13, %[c]\n\tvmul.f32 s21, s21, %[c]\n\t"
        "vmul.f32 s14, s14, %[c]\n\tvmul.f32 s22, s22, %[c]\n\t"
        "vmul.f32 s15, s15, %[c]\n\tvmul.f32 s23, s23, %[c]\n\t"
        "vstmia %[m]!, {s8-s15}\n\tvstmia %[d]!, {s16-s23}"
        : [m] "+r"(mid), [d] "+r"(side), "+m"(*reinterpret_cast<float(*)[8]>(mid)),
          "+m"(*reinterpret_cast<float(*)[8]>(side))
        : [c] "t"(kInvSqrt2)
        : "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20",
          "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31");
#endif
  for (; i < to; ++i) {
    const float m = xr[0][i];
    const float s = xr[1][i];
    xr[0][i] = (m + s) * kInvSqrt2;
    xr[1][i] = (m - s) * kInvSqrt2;
  }
}

struct Intensity {
  const Header& h;
  const GranuleChannel& right;
  bool ms;
  float (*xr)[kLines];

  // Applies intensity stereo with position pos and band maximum max to lines
  // [from, to); the text of a position beyond the table, empty on success.
  std::string Band(int from, int to, int pos, int max) {
    const bool lsf = h.lsf();
    const bool illegal = lsf ? pos == max : pos == 7;
    if (!lsf && pos > 7) return "mp3: is_pos was too big: " + std::to_string(pos);
    if (illegal) {
      if (ms) MidSide(xr, from, to);
      return {};
    }
    const float* k = lsf ? kRatios.lsf[right.scalefacCompress & 1][pos & 31] : kRatios.mpeg1[pos];
    for (int i = from; i < to; ++i) {
      const float m = xr[0][i];
      xr[0][i] = m * k[0];
      xr[1][i] = m * k[1];
    }
    return {};
  }
};

bool NonZero(const float* x, int from, int to) {
  for (int i = from; i < to; ++i)
    if (x[i] != 0.0f) return true;
  return false;
}
}  // namespace

std::string JointStereo(const Header& h, const GranuleChannel& right, const Scalefactors& sfRight,
                        float xr[2][kLines], int counts[2]) {
  const bool ms = (h.modeExtension & 2) != 0;
  const bool is = (h.modeExtension & 1) != 0;
  const int count = std::max(counts[0], counts[1]);
  if (!is) {
    if (ms) MidSide(xr, 0, count);
    counts[0] = counts[1] = count;
    return {};
  }
  const Bands& bands = BandsFor(h);
  Intensity in{h, right, ms, xr};
  const int left = counts[0];
  if (!right.shortBlocks()) {
    // The first band above the right channel's last non-zero line.
    int first = 0;
    for (int b = 21; b >= 0; --b) {
      if (NonZero(xr[1], bands.l[b], bands.l[b + 1])) {
        first = b + 1;
        break;
      }
    }
    if (ms) MidSide(xr, 0, bands.l[first]);
    for (int b = first; b < 22; ++b) {
      const int src = b == 21 ? 20 : b;  // the last band has no position of its own
      std::string error = in.Band(bands.l[b], bands.l[b + 1], sfRight.l[src], sfRight.maxL[src]);
      if (!error.empty()) return error;
    }
    counts[0] = counts[1] = std::max(left, counts[1]);
    return {};
  }
  // Short bands, window by window; in a mixed block the long part too when no
  // window of the right channel carries anything.
  const int firstShort = right.mixed ? 3 : 0;
  bool anyShort = false;
  for (int w = 0; w < 3; ++w) {
    int first = firstShort;
    for (int b = 12; b >= firstShort; --b) {
      const int width = bands.s[b + 1] - bands.s[b];
      const int start = bands.s[b] * 3 + w * width;
      if (NonZero(xr[1], start, start + width)) {
        first = b + 1;
        anyShort = true;
        break;
      }
    }
    for (int b = firstShort; b < 13; ++b) {
      const int width = bands.s[b + 1] - bands.s[b];
      const int start = bands.s[b] * 3 + w * width;
      if (b < first) {
        if (ms) MidSide(xr, start, start + width);
        continue;
      }
      const int src = b == 12 ? 11 : b;
      std::string error = in.Band(start, start + width, sfRight.s[src][w], sfRight.maxS[src]);
      if (!error.empty()) return error;
    }
  }
  if (right.mixed) {
    const int longBands = h.lsf() ? 6 : 8;
    int first = 0;
    if (anyShort) {
      first = longBands;
    } else {
      for (int b = longBands - 1; b >= 0; --b) {
        if (NonZero(xr[1], bands.l[b], bands.l[b + 1])) {
          first = b + 1;
          break;
        }
      }
    }
    for (int b = 0; b < longBands; ++b) {
      if (b < first) {
        if (ms) MidSide(xr, bands.l[b], bands.l[b + 1]);
        continue;
      }
      std::string error = in.Band(bands.l[b], bands.l[b + 1], sfRight.l[b], sfRight.maxL[b]);
      if (!error.empty()) return error;
    }
  }
  // Both channels are zero where both were (intensity scales the left channel).
  counts[0] = counts[1] = std::max(left, counts[1]);
  return {};
}

}  // namespace mp3
