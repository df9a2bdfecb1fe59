// Creation messages (one broken file per message) and the decoder's edge cases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/mp3/bitstream_writer.h"
#include "tests/support/mp3.h"

namespace {
using namespace std::string_literals;
using mp3test::SynthFrame;
using testsupport::MemorySource;

std::string Word(uint32_t w) {
  std::string s;
  for (int i = 24; i >= 0; i -= 8) s.push_back(static_cast<char>((w >> i) & 0xff));
  return s;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A silent MPEG-1 joint-stereo frame of 320 kbit/s at 44.1 kHz (1044 bytes).
SynthFrame Silent() {
  return SynthFrame{};
}

std::string Frame(SynthFrame f) {
  return mp3test::WriteFrame(f);
}

SynthFrame WithHuffman(int table, int bigValues, int region0 = 7, int region1 = 7) {
  SynthFrame f;
  f.mode = 0;
  f.gr[0][0].q[0] = 1;
  f.gr[0][0].table = table;
  f.gr[0][0].bigValuesOverride = bigValues;
  f.gr[0][0].region0Count = region0;
  f.gr[0][0].region1Count = region1;
  return f;
}

// Big values in lines [0, 120) of one table, the granule's length short by some bits.
SynthFrame ShortGranule(int table, int magnitude, int shortBy) {
  SynthFrame f;
  f.mode = 0;
  mp3test::SynthChannel& c = f.gr[0][0];
  for (int i = 0; i < 120; ++i) c.q[i] = (i % 3 == 0 ? -1 : 1) * (i % 4 == 0 ? 0 : magnitude);
  c.table = table;
  c.part23Short = shortBy;
  return f;
}

SynthFrame IsPosTooBig() {
  SynthFrame f;
  f.mode = 1;
  f.modeExtension = 1;
  f.gr[0][0].q[0] = 3;
  f.gr[0][1].scalefacCompress = 15;  // 4 bits for bands 0-10
  f.gr[0][1].sfl[0] = 9;             // right channel silent: band 0 is intensity coded
  return f;
}

struct Broken {
  const char* what;
  std::string bytes;
  long long failAt;  // reads from this offset on fail with EIO; -1 never
  std::string message;
};

// The file offset of every frame that reading decodes, in order; each read
// takes one frame's samples. The scan at creation must have counted as many.
std::vector<long long> FramesRead(mp3::Decoder& d) {
  std::vector<long long> at;
  std::vector<unsigned char> buf(d.pcm.size() * 2);  // one frame as 16-bit samples
  for (;;) {
    const mp3::SourceRead r = mp3::Read(d, buf.data(), buf.size());
    if (r.end || !r.error.empty()) break;
    at.push_back(d.frameAt);
  }
  EXPECT_EQ(static_cast<long long>(at.size() * d.pcm.size() / 2), d.length);
  return at;
}

// Two frames of silence (zero bytes) behind the header word w, each of length
// bytes: a stream as far as frame finding can tell.
std::string Twice(uint32_t w, size_t length) {
  const std::string frame = Word(w) + std::string(length - 4, '\0');
  return frame + frame;
}

std::vector<Broken> BrokenFiles() {
  const std::string frame = Frame(Silent());
  const uint32_t mpeg1 = 0xfffb9064;  // MPEG-1 Layer III 128 kbit/s 44.1 kHz, no CRC: 417 bytes
  const std::string freeFrame = Word(0xfffb0064) + std::string(400, '\0');
  SynthFrame crc = Silent();
  crc.crc = true;
  return {
      {"empty file", "", -1, "EOF"},
      {"two bytes", "ID", -1, "EOF"},
      {"cut tag header", "ID3\3\0\0"s, -1, "EOF"},
      {"tag longer than the file", "ID3\3\0\0\0\0\x7f\x7f"s + frame, -1, "EOF"},
      {"TAG block longer than the file", "TAG" + std::string(60, ' '), -1, "EOF"},
      {"text", Repeat("no frames in here, only words\n", 40), -1, "EOF"},
      // Reserved version, reserved layer, bitrate index 15, rate index 3.
      {"only invalid headers",
       Repeat(Word(0xffeb9064) + Word(0xfff99064) + Word(0xfffbf064) + Word(0xfffb9c64), 30), -1,
       "EOF"},
      {"headers that nothing bears out",
       Repeat(Word(mpeg1) + std::string(413, '\0') + "junk", 5) + Word(mpeg1), -1, "EOF"},
      {"truncated first frame", Word(mpeg1) + std::string(200, '\0'), -1, "EOF"},
      {"MPEG 2.5", Twice(0xffe39064, 522), -1, "mp3: MPEG version 2.5 is not supported"},
      {"Layer II", Twice(0xfffd9064, 522), -1, "mp3: only layer3 (want 1; got 2) is supported"},
      {"Layer I", Twice(0xffff9064, 312), -1, "mp3: only layer3 (want 1; got 3) is supported"},
      {"free format after a tag",
       "ID3\3\0\0\0\0\0\x14"s + std::string(20, '\0') + freeFrame + freeFrame, -1,
       "mp3: free bitrate format is not supported. Header word is 0xfffb0064 at position 30"},
      {"free format met by the scan",
       frame + frame + Word(0xfffb0044) + std::string(600, '\0') + Word(0xfffb0044) +
           std::string(600, '\0'),
       -1, "mp3: free bitrate format is not supported. Header word is 0xfffb0044 at position 2088"},
      // A free-format header at 0 of another stream (48 kHz) looks ahead first and
      // meets both of the stream's; what it met serves the look of the first.
      {"free format behind another stream's free-format header",
       Word(0xfffb0464) + std::string(4, '\0') + Word(0xfffb0064) + std::string(600, '\0') +
           Word(0xfffb0064) + std::string(600, '\0'),
       -1, "mp3: free bitrate format is not supported. Header word is 0xfffb0064 at position 8"},
      // The next header of the stream lies one byte beyond the look's reach.
      {"free-format headers just out of reach",
       Word(0xfffb0464) + std::string(4, '\0') + Word(0xfffb0064) + std::string(4089, '\0') +
           Word(0xfffb0064) + std::string(600, '\0'),
       -1, "EOF"},
      {"checksum read fails", Frame(crc), 4,
       "mp3: error at readCRC: read test.mp3: input/output error"},
      {"side information read fails", frame, 10,
       "mp3: couldn't read sideinfo 32 bytes: read test.mp3: input/output error"},
      {"first read fails", frame, 0, "read test.mp3: input/output error"},
      {"scan read fails", frame + frame + frame, 1500, "read test.mp3: input/output error"},
      {"big values beyond the granule", Frame(WithHuffman(1, 300)), -1,
       "mp3: readHuffman failed: invalid index i: 600"},
      {"regions beyond the bands", Frame(WithHuffman(1, 1, 15, 7)), -1,
       "mp3: readHuffman failed: invalid index j: 24"},
      {"table without codes", Frame(WithHuffman(4, 1)), -1,
       "mp3: illegal Huff code in data. bleft = 8, point = 0. tab = 4."},
      // Big values beyond the granule's bits: the first pair that ends past them
      // is the point, and bleft how far past it ends.
      {"last pair beyond the granule's bits", Frame(ShortGranule(1, 1, 3)), -1,
       "mp3: illegal Huff code in data. bleft = -3, point = 118. tab = 1."},
      {"pairs with escapes beyond the granule's bits", Frame(ShortGranule(24, 300, 20)), -1,
       "mp3: illegal Huff code in data. bleft = -6, point = 116. tab = 24."},
      {"long codes beyond the granule's bits", Frame(ShortGranule(13, 14, 1)), -1,
       "mp3: illegal Huff code in data. bleft = -1, point = 118. tab = 13."},
      {"intensity position too big", Frame(IsPosTooBig()), -1, "mp3: is_pos was too big: 9"},
  };
}

TEST(Create, BrokenFilesGiveTheirMessage) {
  for (const Broken& b : BrokenFiles()) {
    MemorySource src{b.bytes, 0, b.failAt};
    const mp3::Created c = mp3::Create(src.Source(), "test.mp3");
    EXPECT_FALSE(c.decoder) << b.what;
    EXPECT_EQ(c.error, b.message) << b.what;
  }
}

TEST(Create, DirectoryGivesReadMessage) {
  char dir[] = "/tmp/mp3-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  testsupport::FileSource file(dir);
  const mp3::Created c = mp3::Create(file.Source(), dir);
  ::rmdir(dir);
  EXPECT_FALSE(c.decoder);
  EXPECT_EQ(c.error, std::string("read ") + dir + ": is a directory");
}

TEST(Create, FailedSeekGivesReadMessage) {
  // A tag longer than the decoder's buffer: the stream's start is reached by a seek.
  const std::string tag = "ID3\3\0\0\0\x08\0\0"s + std::string(0x20000, '\0');
  const std::string frame = Frame(Silent());
  MemorySource src{tag + frame + frame};
  src.seekFails = true;
  const mp3::Created c = mp3::Create(src.Source(), "test.mp3");
  EXPECT_FALSE(c.decoder);
  EXPECT_EQ(c.error, "read test.mp3: illegal seek");
  src.seekFails = false;
  src.pos = 0;
  EXPECT_TRUE(mp3::Create(src.Source(), "test.mp3").decoder);  // the tag alone is no fault
}

// A source whose owner stops it at its stopAt-th read (counted from 1), handing out
// at most 1,000 bytes a read; it counts the reads asked of it after that.
struct Stopping {
  MemorySource bytes;
  int stopAt = 0, reads = 0, afterStop = 0;
  mp3::ByteSource Source() {
    return {this,
            [](void* h, unsigned char* buf, std::size_t n) -> mp3::SourceRead {
              auto* s = static_cast<Stopping*>(h);
              if (++s->reads > s->stopAt) ++s->afterStop;
              if (s->reads >= s->stopAt) return {.error = "stopped", .stopped = true};
              mp3::ByteSource inner = s->bytes.Source();
              return inner.read(inner.handle, buf, std::min<std::size_t>(n, 1000));
            },
            [](void* h, long long off, int whence) {
              mp3::ByteSource inner = static_cast<Stopping*>(h)->bytes.Source();
              return inner.seek(inner.handle, off, whence);
            }};
  }
};

// Stopped at any read of creation (the tag, the first frame, the whole-file scan),
// creation fails at once, says it was stopped, and reads no more; a read that
// fails is a fault and no stop.
TEST(Create, StoppedSourceEndsCreationAtOnce) {
  const std::string tag = "ID3\3\0\0\0\0\x08\0"s + std::string(0x400, '\0');
  std::string frames;
  for (int i = 0; i < 20; ++i) frames += Frame(Silent());
  int whole = 0;  // the reads an unstopped creation makes
  {
    Stopping s{{tag + frames}, 1 << 30};
    const mp3::Created c = mp3::Create(s.Source(), "x");
    ASSERT_TRUE(c.decoder) << c.error;
    whole = s.reads;
  }
  ASSERT_GT(whole, 5);
  for (int k = 1; k <= whole; ++k) {
    SCOPED_TRACE("stopped at read " + std::to_string(k));
    Stopping s{{tag + frames}, k};
    const mp3::Created c = mp3::Create(s.Source(), "x");
    EXPECT_FALSE(c.decoder);
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(s.afterStop, 0);
  }
  MemorySource failing{tag + frames, 0, 3000};
  const mp3::Created c = mp3::Create(failing.Source(), "x");
  EXPECT_FALSE(c.decoder);
  EXPECT_FALSE(c.stopped);
}

TEST(Create, SampleRateOfEachVersion) {
  const struct {
    int version, rateIndex, rate;
  } rates[] = {{1, 0, 44100}, {1, 1, 48000}, {1, 2, 32000},
               {2, 0, 22050}, {2, 1, 24000}, {2, 2, 16000}};
  for (const auto& r : rates) {
    SynthFrame f;
    f.version = r.version;
    f.rateIndex = r.rateIndex;
    MemorySource src{Frame(f) + Frame(f)};
    const mp3::Created c = mp3::Create(src.Source(), "x");
    ASSERT_TRUE(c.decoder) << c.error;
    EXPECT_EQ(mp3::SampleRate(*c.decoder), r.rate);
    const auto pcm = testsupport::DecodeS16(*c.decoder);
    EXPECT_EQ(pcm.size(), (r.version == 1 ? 1152u : 576u) * 2 * 2);  // two frames, stereo
  }
}

// Garbage between frames, frames of another stream and the valid-looking but
// invalid headers are passed over; reading gives the stream's frames only, the
// last one before each gap included.
TEST(Scan, PassesOverWhatIsNoFrame) {
  const std::string frame = Frame(Silent());
  SynthFrame lsf;
  lsf.version = 2;
  const std::string bytes = "TAG" + std::string(125, 'x') + frame + frame + "junk" +
                            Word(0xfffbf064) + frame + frame + Frame(lsf) + frame + frame +
                            frame.substr(0, 500);
  MemorySource src{bytes};
  const mp3::Created c = mp3::Create(src.Source(), "x");
  ASSERT_TRUE(c.decoder) << c.error;
  const long long gap = 8, other = 522;
  const std::vector<long long> want = {128,
                                       128 + 1044,
                                       128 + 2 * 1044 + gap,
                                       128 + 3 * 1044 + gap,
                                       128 + 4 * 1044 + gap + other,
                                       128 + 5 * 1044 + gap + other};
  EXPECT_EQ(c.decoder->length, 6 * 1152);
  EXPECT_EQ(FramesRead(*c.decoder), want);  // the cut frame ends it
}

// The stream starts at the first header that the next one bears out (or the
// end of the file, or a trailing tag): false headers, a cut frame and the bytes
// a too-large tag size leaves in front are passed over.
TEST(Create, FirstFrameIsTheOneBorneOut) {
  const std::string frame = Frame(Silent());  // 1044 bytes
  SynthFrame reservedEmphasis = Silent();
  reservedEmphasis.emphasis = 2;
  const std::string emphasis2 = Frame(reservedEmphasis);
  // Sync words but for one reserved field each (version, layer, bitrate index
  // 15, sample rate index 3): every 0xff of them passes the sync test.
  const std::string reserved =
      Word(0xffeb9064) + Word(0xfff99064) + Word(0xfffbf064) + Word(0xfffb9c64);
  const auto ones = [](size_t n) { return std::string(n, '\xff'); };
  const struct {
    const char* what;
    std::string bytes;
    std::vector<long long> frames;
  } cases[] = {
      {"false MPEG 2.5 header", Word(0xffe39064) + frame + frame, {4, 1048}},
      {"false MPEG-2 header", Word(0xfff39064) + frame + frame, {4, 1048}},
      {"false free-format header", Word(0xfffb0064) + frame + frame, {4, 1048}},
      {"cut frame", Word(0xfffb9064) + std::string(200, '\0') + frame + frame, {204, 1248}},
      {"tag size two bytes too large",
       "ID3\3\0\0\0\0\0\x14"s + std::string(18, '\0') + frame + frame + frame,
       {28 + 1044, 28 + 2088}},
      {"reserved emphasis", emphasis2 + emphasis2 + frame, {0, 1044, 2088}},
      {"reserved emphasis behind the first frame", frame + emphasis2 + emphasis2, {0, 1044, 2088}},
      // Runs shorter than a block, across blocks, and across the decoder's buffer.
      {"one 0xff", ones(1) + frame + frame, {1, 1045}},
      {"65 bytes 0xff", ones(65) + frame + frame, {65, 65 + 1044}},
      {"200 bytes 0xff", ones(200) + frame + frame, {200, 200 + 1044}},
      {"70,000 bytes 0xff", ones(70000) + frame + frame, {70000, 70000 + 1044}},
      {"0xff between frames", frame + frame + ones(3000) + frame + frame, {0, 1044, 5088, 6132}},
      {"reserved sync words", Repeat(reserved, 20) + frame + frame, {320, 320 + 1044}},
      {"reserved sync words across the buffer",
       Repeat(reserved, 5000) + frame + frame,
       {80000, 80000 + 1044}},
      {"reserved sync words with a gap",
       Repeat(reserved, 30) + "ab" + Repeat(reserved, 30) + frame,
       {962}},
      {"one frame", frame, {0}},
      {"one frame and stray bytes", frame + "ab", {0}},
      {"one frame and a trailing tag", frame + "TAG" + std::string(125, ' '), {0}},
  };
  for (const auto& t : cases) {
    MemorySource src{t.bytes};
    const mp3::Created c = mp3::Create(src.Source(), "x");
    ASSERT_TRUE(c.decoder) << t.what << ": " << c.error;
    EXPECT_EQ(mp3::SampleRate(*c.decoder), 44100) << t.what;
    EXPECT_EQ(FramesRead(*c.decoder), t.frames) << t.what;
  }
}

// A first frame whose main data begin before the stream decodes as silence, and
// the stream goes on.
TEST(Decode, ReservoirBeforeTheFirstFrameIsSilence) {
  SynthFrame first;
  first.mainDataBegin = 100;
  first.gr[0][0].q[3] = 5;
  SynthFrame second;
  second.gr[0][0].q[3] = 5;
  MemorySource src{Frame(first) + Frame(second)};
  const mp3::Created c = mp3::Create(src.Source(), "x");
  ASSERT_TRUE(c.decoder) << c.error;
  const auto pcm = testsupport::DecodeS16(*c.decoder);
  ASSERT_EQ(pcm.size(), 2u * 1152 * 2);
  for (size_t i = 0; i < 1152 * 2; ++i) ASSERT_EQ(pcm[i], 0);
  bool sound = false;
  for (size_t i = 1152 * 2; i < pcm.size(); ++i) sound = sound || pcm[i] != 0;
  EXPECT_TRUE(sound);
}

// Corrupt frames after the first one decode as something or silence, never end
// the stream early.
TEST(Decode, CorruptFramesDoNotEndTheStream) {
  std::string bytes = testsupport::ReadFile(std::string(MP3_FIXTURES) + "/j128-44.mp3");
  ASSERT_GT(bytes.size(), 20000u);
  std::srand(7);
  for (size_t i = 3000; i < 20000; i += 7) bytes[i] = static_cast<char>(std::rand());
  MemorySource src{bytes};
  const mp3::Created c = mp3::Create(src.Source(), "x");
  ASSERT_TRUE(c.decoder) << c.error;
  EXPECT_EQ(static_cast<long long>(testsupport::DecodeS16(*c.decoder).size() / 2),
            c.decoder->length);
  EXPECT_GT(c.decoder->length, 70 * 1152);  // about 40 of 116 frames were hit
}

TEST(Decode, ReadFailureWhilePlaying) {
  const std::string frame = Frame(Silent());
  MemorySource src{frame + frame + frame + frame};
  const mp3::Created c = mp3::Create(src.Source(), "song.mp3");
  ASSERT_TRUE(c.decoder) << c.error;
  src.failAt = 2000;
  std::string error;
  const auto pcm = testsupport::DecodeS16(*c.decoder, 4096, &error);
  EXPECT_EQ(error, "read song.mp3: input/output error");
  EXPECT_GE(pcm.size(), 1152u * 2);  // the first frame came before the failure
}

}  // namespace
