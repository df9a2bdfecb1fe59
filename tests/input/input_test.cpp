// The input layer: node listing order, open failures in the system's words and
// the batches that reads deliver.
#include <gtest/gtest.h>
#include <unistd.h>

#include "input/input.h"
#include "tests/support/events.h"

namespace {

TEST(Listing, EventNodesSortByNameBytes) {
  EXPECT_EQ(input::EventNodes({"event2", "mice", "event10", "js0", "event1", "by-id", "event"}),
            (std::vector<std::string>{"event", "event1", "event10", "event2"}));
}

TEST(Open, FailuresSayWhatTheSystemSaid) {
  // /dev/null opens but answers no input-event query: the query's text alone.
  input::Opened o = input::Open("/dev/null");
  EXPECT_EQ(o.error, "inappropriate ioctl for device");
  EXPECT_EQ(o.device.Fd, -1);
  o = input::Open("/nonexistent/event0");
  EXPECT_EQ(o.error, "open /nonexistent/event0: no such file or directory");
  o = input::Open(std::string("/dev/input/event0\0x", 19));
  EXPECT_EQ(o.error.rfind("open /dev/input/event0", 0), 0u);
  EXPECT_TRUE(o.error.ends_with(": invalid argument")) << o.error;
}

TEST(Batch, EndsAtTheFirstRecordWithZeroSeconds) {
  input::Event raw[input::BatchRecords] = {};
  raw[0] = Rec(EV_KEY, KEY_1, 1);
  raw[1] = Rec(EV_KEY, KEY_2, 1);
  raw[3] = Rec(EV_KEY, KEY_3, 1);  // behind a zero record: never seen
  EXPECT_EQ(input::BatchLength(raw, input::BatchRecords), 2u);
  EXPECT_EQ(input::BatchLength(raw, 1), 1u);
  raw[0].input_event_sec = 0;
  EXPECT_EQ(input::BatchLength(raw, input::BatchRecords), 0u);
}

// More records pending than one read takes: batches of 16, in order.
TEST(Batch, PendingRecordsComeInBatchesOfSixteen) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::vector<input::Event> typed = Typed("1234567890");  // 40 records
  ASSERT_EQ(write(p[1], typed.data(), typed.size() * sizeof(input::Event)),
            ssize_t(typed.size() * sizeof(input::Event)));
  close(p[1]);
  input::Device d{"pipe", "pipe", p[0]};
  std::vector<input::Batch> batches;
  for (int i = 0; i < 4; ++i) batches.push_back(input::ReadBatch(d));
  close(p[0]);
  std::vector<std::size_t> counts;
  for (const input::Batch& b : batches) counts.push_back(b.count);
  EXPECT_EQ(counts, (std::vector<std::size_t>{16, 16, 8, 0}));
  EXPECT_EQ(batches[2].records[4].code, KEY_0);  // record 36 of 40: the press of 0
  EXPECT_TRUE(batches[3].ended);
}

}  // namespace
