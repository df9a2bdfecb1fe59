// The input layer: node listing order, open failures in the system's words and
// the batches that reads deliver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "input/input.h"
#include "tests/support/events.h"
#include "tests/support/process.h"

using namespace testsupport;

namespace {

TEST(Listing, EventNodesSortByNameBytes) {
  EXPECT_EQ(input::EventNodes({"event2", "mice", "event10", "js0", "event1", "by-id", "event"}),
            (std::vector<std::string>{"event", "event1", "event10", "event2"}));
}

TEST(Open, FailuresSayWhatTheSystemSaid) {
  // /dev/null opens but answers no input-event query: the query's text alone.
  input::Opened o = input::Open("/dev/null");
  EXPECT_EQ(o.error, "inappropriate ioctl for device");
  EXPECT_FALSE(o.device.fd.IsOpen());
  o = input::Open("/nonexistent/event0");
  EXPECT_EQ(o.error, "open /nonexistent/event0: no such file or directory");
  o = input::Open(std::string("/dev/input/event0\0x", 19));
  EXPECT_EQ(o.error.rfind("open /dev/input/event0", 0), 0u);
  EXPECT_TRUE(o.error.ends_with(": invalid argument")) << o.error;
}

// Nodes that open but are no input devices, met by a single open and by a
// listing: each failure path leaves no descriptor behind.
TEST(Open, FailuresLeaveNoDescriptorOpen) {
  char tmpl[] = "/tmp/cardplay-input-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::filesystem::create_symlink("/dev/null", dir + "/event0");
  std::filesystem::create_symlink("/dev/zero", dir + "/event1");
  const int before = testsupport::Fds();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(input::Open(dir + "/event0").error, "");
    EXPECT_TRUE(input::List(dir).empty());
  }
  EXPECT_EQ(testsupport::Fds(), before);
  std::filesystem::remove_all(dir);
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
  input::Device d{"pipe", "pipe", base::Fd(p[0])};
  std::vector<input::Batch> batches;
  for (int i = 0; i < 4; ++i) batches.push_back(input::ReadBatch(d));
  std::vector<std::size_t> counts;
  for (const input::Batch& b : batches) counts.push_back(b.count);
  EXPECT_EQ(counts, (std::vector<std::size_t>{16, 16, 8, 0}));
  EXPECT_EQ(batches[2].records[4].code, KEY_0);  // record 36 of 40: the press of 0
  EXPECT_TRUE(batches[3].ended);
}

// A failed read says so in the words the reader loop logs, and only a device
// that was removed counts as removed.
TEST(Batch, AFailedReadSaysWhatTheSystemSaid) {
  input::Device d{"/", "r", base::Fd(open("/", O_RDONLY | O_DIRECTORY))};
  ASSERT_TRUE(d.fd.IsOpen());
  input::Batch b = input::ReadBatch(d);
  EXPECT_EQ(b.error, "read /: is a directory");
  EXPECT_FALSE(b.removed);
  EXPECT_FALSE(b.ended);
  EXPECT_EQ(b.count, 0u);
}

// A node that refuses the exclusive hold says why, with its path: the ioctl's
// errno, not whatever a later call left behind.
TEST(Grab, ARefusedHoldSaysWhatTheSystemSaid) {
  input::Device d{"/", "r", base::Fd(open("/", O_RDONLY | O_DIRECTORY))};
  ASSERT_TRUE(d.fd.IsOpen());
  EXPECT_EQ(input::Grab(d), "grab /: inappropriate ioctl for device");
  input::Device closed{"/nowhere", "r", base::Fd()};
  EXPECT_EQ(input::Grab(closed), "grab /nowhere: bad file descriptor");
}

}  // namespace
