// Every fixture decoded sample by sample against the reference decoder's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/support/mp3.h"

namespace {
using testsupport::FileSource;

struct Fixture {
  const char* name;
  int rate;
  bool clips;          // checked on the 16-bit output only
  int leadingSilence;  // stereo frames we decode before the reference starts
};

const Fixture kFixtures[] = {
    {"j128-44", 44100, false, 0},       {"s320-44", 44100, false, 0},
    {"j192-48", 48000, false, 0},       {"m32-32", 32000, false, 0},
    {"m64-44", 44100, false, 0},        {"j64-22", 22050, false, 0},
    {"m32-24", 24000, false, 0},        {"s8-16", 16000, false, 0},
    {"j160-24", 24000, false, 0},       {"vbr-44", 44100, false, 0},
    {"vbr-22", 22050, false, 0},        {"crc-44", 44100, false, 0},
    {"crc-22", 22050, false, 0},        {"silence-44", 44100, false, 0},
    {"loud-44", 44100, true, 0},        {"info-44", 44100, false, 1152},
    {"id3v2", 44100, false, 0},         {"tag", 44100, false, 0},
    {"truncated", 44100, false, 0},     {"intensity", 44100, false, 0},
    {"intensity-lsf", 22050, false, 0}, {"mixed", 48000, false, 0},
    {"mixed-lsf", 16000, false, 0},     {"mixed-regions-22", 22050, false, 0},
    {"short-gains", 32000, false, 0},   {"mixed-start", 44100, false, 0},
    {"mixed-stop", 44100, false, 0},    {"header-fields", 44100, false, 0},
};

void PrintTo(const Fixture& f, std::ostream* os) {
  *os << f.name;
}

class Compare : public testing::TestWithParam<Fixture> {};

template <typename T>
std::vector<T> Load(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

TEST_P(Compare, MatchesReference) {
  const Fixture& f = GetParam();
  const std::string base = std::string(MP3_FIXTURES) + "/" + f.name;
  const auto refS16 = Load<int16_t>(base + ".s16");
  const auto refF32 = Load<float>(base + ".f32");
  ASSERT_FALSE(refS16.empty()) << "missing fixture " << base;

  FileSource file(base + ".mp3");
  mp3::Created c = mp3::Create(file.Source(), base + ".mp3");
  ASSERT_TRUE(c.decoder) << c.error;
  EXPECT_EQ(mp3::SampleRate(*c.decoder), f.rate);
  const auto s16 = testsupport::DecodeS16(*c.decoder);
  const size_t skip = static_cast<size_t>(f.leadingSilence) * 2;
  ASSERT_EQ(s16.size(), refS16.size() + skip);
  EXPECT_EQ(static_cast<long long>(s16.size() / 2), c.decoder->length);
  for (size_t i = 0; i < skip; ++i) ASSERT_EQ(s16[i], 0) << "at " << i;
  size_t over1 = 0;
  for (size_t i = 0; i < refS16.size(); ++i) {
    const int diff = std::abs(s16[i + skip] - refS16[i]);
    ASSERT_LE(diff, 2) << "sample " << i;
    if (diff > 1) ++over1;
  }
  EXPECT_LE(static_cast<double>(over1), 0.001 * static_cast<double>(refS16.size()));

  if (f.clips) return;
  FileSource file2(base + ".mp3");
  mp3::Created c2 = mp3::Create(file2.Source(), base + ".mp3");
  ASSERT_TRUE(c2.decoder);
  const auto f32 = testsupport::DecodeFloat(*c2.decoder);
  ASSERT_EQ(f32.size(), refF32.size() + skip);
  double sum = 0;
  for (size_t i = 0; i < refF32.size(); ++i) {
    const double d = static_cast<double>(f32[i + skip]) - static_cast<double>(refF32[i]);
    sum += d * d;
  }
  const double rms = std::sqrt(sum / static_cast<double>(refF32.size()));
  EXPECT_LE(rms, std::pow(2.0, -15) / std::sqrt(12.0));  // the standard's full accuracy
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Compare, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& p) {
                           std::string n = p.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// Damaged files (make_damaged.sh): how much of the clean stream survives, frame
// by frame, against how much the reference decoder keeps of the same file.
struct Damaged {
  const char* name;
  const char* clean;  // the fixture it was made from
  int rate;
  size_t samples;  // stereo frames per MPEG frame
};

const Damaged kDamaged[] = {
    {"junk-before", "c128-44", 44100, 1152},       {"junk-before-mono", "cm64-44", 44100, 1152},
    {"false-mpeg25", "c128-44", 44100, 1152},      {"false-mpeg2", "c128-44", 44100, 1152},
    {"false-free", "c128-44", 44100, 1152},        {"id3-too-large", "c64-22", 22050, 576},
    {"id3-too-large-crc", "ccrc-44", 44100, 1152}, {"zeroed-sync-free", "c128-44", 44100, 1152},
    {"zeroed-sync", "c192-48", 48000, 1152},       {"cut-frame", "c192-48", 48000, 1152},
    {"zeroed-sync-lsf", "c64-22", 22050, 576},     {"cut-frame-lsf", "c64-22", 22050, 576},
    {"zeroed-sync-vbr", "cvbr-44", 44100, 1152},   {"cut-frame-crc", "ccrc-44", 44100, 1152},
};

void PrintTo(const Damaged& f, std::ostream* os) {
  *os << f.name;
}

// How many MPEG frames of out equal (within 2) frames of clean, in order. Each
// frame of out is looked for a little before and after the place the frames
// matched so far give it, so that lost, added and garbled frames are passed.
size_t FramesKept(const std::vector<int16_t>& clean, const std::vector<int16_t>& out,
                  size_t samples) {
  const size_t n = samples * 2;
  const size_t cleanFrames = clean.size() / n;
  const auto same = [&](size_t i, size_t j) {
    for (size_t k = 0; k < n; ++k)
      if (std::abs(out[i * n + k] - clean[j * n + k]) > 2) return false;
    return true;
  };
  size_t kept = 0;
  size_t at = 0;  // where the next frame of out is expected in clean
  for (size_t i = 0; i < out.size() / n; ++i) {
    size_t j = at >= 2 ? at - 2 : 0;
    while (j < std::min(cleanFrames, at + 6) && !same(i, j)) ++j;
    if (j < std::min(cleanFrames, at + 6)) {
      ++kept;
      at = j + 1;
    } else {
      ++at;
    }
  }
  return kept;
}

class DamagedCompare : public testing::TestWithParam<Damaged> {};

TEST_P(DamagedCompare, KeepsAsMuchAsTheReference) {
  const Damaged& f = GetParam();
  const std::string dir = std::string(MP3_FIXTURES) + "/damaged/";
  const auto clean = Load<int16_t>(dir + f.clean + ".s16");
  const auto theirs = Load<int16_t>(dir + f.name + ".s16");
  ASSERT_FALSE(clean.empty()) << "missing fixture " << f.clean;

  FileSource file(dir + f.name + ".mp3");
  mp3::Created c = mp3::Create(file.Source(), dir + f.name + ".mp3");
  ASSERT_TRUE(c.decoder) << c.error;
  EXPECT_EQ(mp3::SampleRate(*c.decoder), f.rate);
  const auto ours = testsupport::DecodeS16(*c.decoder);
  const size_t kept = FramesKept(clean, ours, f.samples);
  const size_t theirKept = FramesKept(clean, theirs, f.samples);
  EXPECT_GE(kept, theirKept) << "frames of " << clean.size() / (2 * f.samples);
  EXPECT_LE(ours.size(), clean.size());  // nothing but the stream's own frames
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedCompare, testing::ValuesIn(kDamaged),
                         [](const testing::TestParamInfo<Damaged>& p) {
                           std::string n = p.param.name;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// Real files of kinds the decoder does not play give the message of their first
// frame, at its place.
TEST(Refused, RealFilesGiveTheirMessage) {
  const std::string dir = std::string(MP3_FIXTURES) + "/damaged/";
  const std::string free = testsupport::ReadFile(dir + "free.mp3");
  ASSERT_GE(free.size(), 4u) << "missing fixture free.mp3";
  char word[16];
  std::snprintf(word, sizeof word, "0x%02x%02x%02x%02x", static_cast<uint8_t>(free[0]),
                static_cast<uint8_t>(free[1]), static_cast<uint8_t>(free[2]),
                static_cast<uint8_t>(free[3]));
  const std::string freeText =
      std::string("mp3: free bitrate format is not supported. Header word is ") + word;
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"mpeg25.mp3", "mp3: MPEG version 2.5 is not supported"},
      {"layer2.mp2", "mp3: only layer3 (want 1; got 2) is supported"},
      {"free.mp3", freeText + " at position 0"},
      {"free-id3.mp3", freeText + " at position 110"},
  };
  for (const auto& t : cases) {
    FileSource file(dir + t.file);
    const mp3::Created c = mp3::Create(file.Source(), dir + t.file);
    EXPECT_FALSE(c.decoder) << t.file;
    EXPECT_EQ(c.error, t.message) << t.file;
  }
}

// A mono stream carries the same sample in both channels.
TEST(Mono, BothChannelsEqual) {
  const std::string path = std::string(MP3_FIXTURES) + "/m64-44.mp3";
  FileSource file(path);
  mp3::Created c = mp3::Create(file.Source(), path);
  ASSERT_TRUE(c.decoder) << c.error;
  const auto s = testsupport::DecodeS16(*c.decoder);
  ASSERT_FALSE(s.empty());
  for (size_t i = 0; i + 1 < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]) << "frame " << i / 2;
}

// Reads of any size give the same stream, also sizes that split a stereo frame.
TEST(Read, ChunkSizeDoesNotMatter) {
  const std::string path = std::string(MP3_FIXTURES) + "/j64-22.mp3";
  FileSource a(path), b(path);
  mp3::Created ca = mp3::Create(a.Source(), path);
  mp3::Created cb = mp3::Create(b.Source(), path);
  ASSERT_TRUE(ca.decoder && cb.decoder);
  EXPECT_EQ(testsupport::DecodeS16(*ca.decoder, 65536), testsupport::DecodeS16(*cb.decoder, 6));
  unsigned char buf[4];
  EXPECT_TRUE(mp3::Read(*cb.decoder, buf, 4).end);
  EXPECT_TRUE(mp3::Read(*cb.decoder, buf, 4).end);  // and stays ended
}

// A read with room for a whole frame gets it straight from the synthesis, a
// smaller one through the decoder's own copy, and a reader of floats may come
// between the two: every way gives the same samples. Sizes in bytes around a
// frame of 16-bit samples (4608 bytes in MPEG-1, 2304 in MPEG-2), in streams of
// both versions, stereo and mono.
TEST(Read, WholeFramesAndPartsAndFloatsAgree) {
  const std::string dir = std::string(MP3_FIXTURES) + "/";
  for (const char* name : {"j128-44.mp3", "m64-44.mp3", "j64-22.mp3"}) {
    const auto decode = [&](auto read) {
      FileSource file(dir + name);
      mp3::Created c = mp3::Create(file.Source(), dir + name);
      EXPECT_TRUE(c.decoder) << name << ": " << c.error;
      return c.decoder ? read(*c.decoder) : std::vector<int16_t>{};
    };
    const std::vector<int16_t> whole =
        decode([](mp3::Decoder& d) { return testsupport::DecodeS16(d, 65536); });
    ASSERT_GT(whole.size(), 10000u) << name;
    for (size_t chunk : {2u, 2302u, 2304u, 4606u, 4608u, 4610u, 9218u})
      EXPECT_EQ(decode([chunk](mp3::Decoder& d) { return testsupport::DecodeS16(d, chunk); }),
                whole)
          << name << ", reads of " << chunk << " bytes";
    // 16-bit reads of a frame and a bit, then floats rounded as the decoder rounds.
    const std::vector<int16_t> mixed = decode([](mp3::Decoder& d) {
      std::vector<int16_t> out;
      std::vector<unsigned char> bytes(5000);
      std::vector<float> floats(1001);
      for (bool ended = false; !ended;) {
        const mp3::SourceRead r = mp3::Read(d, bytes.data(), bytes.size());
        EXPECT_TRUE(r.error.empty()) << r.error;
        for (size_t i = 0; i + 1 < r.bytes; i += 2)
          out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
        const mp3::FloatRead f = mp3::ReadFloat(d, floats.data(), floats.size());
        EXPECT_TRUE(f.error.empty()) << f.error;
        mp3::ToS16le(floats.data(), f.floats, bytes.data());
        for (size_t i = 0; i < f.floats; ++i)
          out.push_back(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
        ended = r.end && f.end;
      }
      return out;
    });
    EXPECT_EQ(mixed, whole) << name << ", reads of 16-bit samples and floats by turns";
  }
}

}  // namespace
