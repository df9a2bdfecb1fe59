// Reader nodes at their worst: they read short, send every kind of record or
// repeat for minutes. (Catalogues at their worst are in catalogue_test.cpp.)
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <thread>

#include "jukelet/internal.h"
#include "tests/support/capture.h"
#include "tests/support/events.h"
#include "tests/support/play_recorder.h"

using namespace jukelet;
using namespace testsupport;

namespace {

using namespace std::string_literals;

const Variant kBoard = Recording(Board);

// The batches one read of the node gives.
std::vector<input::Batch> ReadAll(int fd, std::size_t reads) {
  input::Device d{"test", "test", base::Fd(fd)};
  std::vector<input::Batch> batches;
  for (std::size_t i = 0; i < reads; ++i) batches.push_back(input::ReadBatch(d));
  return batches;
}

// A node that hands out fewer records than asked for, one message at a time,
// also a record cut short: only whole records count, and the card typed across
// the reads is read as typed.
TEST(Reader, ShortReads) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  std::vector<input::Event> typed = Typed("12");  // 8 records, sent one by one
  for (const input::Event& e : typed) ASSERT_EQ(write(sv[1], &e, sizeof e), ssize_t(sizeof e));
  input::Event three = Rec(EV_KEY, KEY_3, 1);
  std::string cut(reinterpret_cast<const char*>(&three), sizeof three);
  cut += "\x01\x02\x03\x04\x05\x06";  // a record and a quarter
  ASSERT_EQ(write(sv[1], cut.data(), cut.size()), ssize_t(cut.size()));
  std::vector<input::Event> rest = Typed("4\n");
  ASSERT_EQ(write(sv[1], rest.data(), rest.size() * sizeof(input::Event)),
            ssize_t(rest.size() * sizeof(input::Event)));
  close(sv[1]);

  std::vector<input::Batch> batches = ReadAll(sv[0], 11);
  std::vector<std::size_t> counts;
  for (const input::Batch& b : batches) counts.push_back(b.count);
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 8, 0}));
  // Behind the records read the buffer is zero (the cut record's bytes stand
  // in the one after the last whole record).
  const input::Event zero{};
  for (const input::Batch& b : batches) {
    EXPECT_EQ(b.error, "");
    for (std::size_t i = b.count + 1; i < input::BatchRecords; ++i)
      EXPECT_EQ(std::memcmp(&b.records[i], &zero, sizeof zero), 0) << "record " << i;
  }
  EXPECT_TRUE(batches.back().ended);

  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  Capture out(1), err(2);
  for (const input::Batch& b : batches) HandleBatch(box, kBoard, b.records.data(), b.count);
  ASSERT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(box.Playlist[0]->ID, "1234");
  EXPECT_EQ(out.Text(), "[]\n<nil>\n");
}

// Every type with every code: value 1 counts for the mapped codes alone, whatever
// the type; no other value counts for any code.
TEST(Reader, EveryTypeAndCode) {
  std::vector<input::Event> records;
  for (unsigned short type = 0; type <= EV_MAX; ++type)
    for (unsigned short code = 0; code <= KEY_MAX; ++code) {
      for (int value : {0, 2, -1, 3, 257, INT_MIN, INT_MAX})
        records.push_back(Rec(type, code, value));
      records.push_back(Rec(type, code, 1));
    }
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  PlayedIDs.clear();
  {
    Capture out(1), err(2);
    for (std::size_t at = 0; at < records.size(); at += input::BatchRecords)
      HandleBatch(box, kBoard, records.data() + at,
                  std::min(input::BatchRecords, records.size() - at));
  }
  // Per type: codes 2 to 11 make "1234567890", complete at the tenth; code 28
  // (ENTER) then completes the empty ID. The first type learns the card, the
  // others play it.
  ASSERT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(box.Playlist[0]->ID, "1234567890");
  EXPECT_EQ(PlayedIDs, std::vector<std::string>(EV_MAX, "1234567890"));
  EXPECT_EQ(box.CurrentID, "");
}

// Keys held down for ten minutes (autorepeat at 33 a second, with their
// synchronisation records) through a pipe as the node: one digit, one completion.
TEST(Reader, KeysHeldForMinutes) {
  const int repeats = 10 * 60 * 33;
  std::vector<input::Event> records;
  for (int key : {KEY_5, KEY_ENTER}) {
    records.push_back(Rec(EV_KEY, static_cast<unsigned short>(key), 1));
    for (int i = 0; i < repeats; ++i) {
      records.push_back(Rec(EV_KEY, static_cast<unsigned short>(key), 2));
      records.push_back(Rec(EV_SYN, SYN_REPORT, 0));
    }
    records.push_back(Rec(EV_KEY, static_cast<unsigned short>(key), 0));
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The node hands out whole records, as an event device does: a pipe does so
  // for writes of whole records up to PIPE_BUF bytes, which arrive at once.
  std::thread writer([&] {
    for (std::size_t at = 0; at < records.size(); at += input::BatchRecords) {
      std::size_t n = std::min(input::BatchRecords, records.size() - at) * sizeof(input::Event);
      if (write(p[1], records.data() + at, n) != ssize_t(n)) break;
    }
    close(p[1]);
  });
  Loaded l = LoadCatalogue("{}");
  Jukelet& box = *l.box;
  std::size_t handled = 0, reads = 0;
  {
    Capture out(1), err(2);
    input::Device d{"pipe", "pipe", base::Fd(p[0])};
    for (;;) {
      input::Batch b = input::ReadBatch(d);
      if (b.ended || !b.error.empty()) break;
      HandleBatch(box, kBoard, b.records.data(), b.count);
      handled += b.count, ++reads;
    }
    EXPECT_EQ(out.Text(), "[]\n<nil>\n");
  }
  writer.join();
  EXPECT_EQ(handled, records.size());
  EXPECT_GE(reads, records.size() / input::BatchRecords);
  ASSERT_EQ(box.Playlist.size(), 1u);
  EXPECT_EQ(box.Playlist[0]->ID, "5");
  EXPECT_EQ(box.CurrentID, "");
}

}  // namespace
