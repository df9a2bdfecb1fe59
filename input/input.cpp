#include "input/input.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/open_path.h"
#include "base/system_text.h"

namespace input {

using base::SystemText;

namespace {

struct Identity {
  std::string name;
  std::string error;  // the text of the first query that failed
};

// The queries of discovery, in their order.
Identity Query(int fd) {
  Identity r;
  auto failed = [&r] {
    r.error = SystemText(errno);
    return r;
  };
  struct input_id id {};
  if (ioctl(fd, EVIOCGID, &id) < 0) return failed();
  char buf[256] = {};
  if (ioctl(fd, EVIOCGNAME(sizeof buf), buf) < 0) return failed();
  // A name that fills the buffer has no terminator: it is cut at 256 bytes.
  r.name = std::string(buf, strnlen(buf, sizeof buf));
  char phys[256] = {};
  (void)ioctl(fd, EVIOCGPHYS(sizeof phys), phys);  // many devices have no location
  int version = 0;
  if (ioctl(fd, EVIOCGVERSION, &version) < 0) return failed();
  unsigned char types[(EV_MAX + 8) / 8] = {};
  if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0) return failed();
  // Type 0 (EV_SYN) is a type like the others: its bits are asked for too.
  for (int type = 0; type <= EV_MAX; ++type) {
    if (!(types[type / 8] & (1u << (type % 8)))) continue;
    unsigned char codes[(KEY_MAX + 8) / 8] = {};
    if (ioctl(fd, EVIOCGBIT(type, sizeof codes), codes) < 0 && errno != EINVAL) return failed();
  }
  return r;
}

}  // namespace

Opened Open(const std::string& path) {
  Opened r;
  base::OpenedPath o = base::OpenPath(path, O_RDONLY);
  if (!o.error.empty()) {
    r.error = std::move(o.error);
    return r;
  }
  Identity id = Query(o.fd.raw);
  if (!id.error.empty()) {
    r.error = std::move(id.error);
    return r;
  }
  r.device = Device{path, std::move(id.name), std::move(o.fd)};
  return r;
}

std::vector<std::string> EventNodes(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) { return n.rfind("event", 0) != 0; });
  std::sort(names.begin(), names.end());  // byte order: event10 before event2
  return names;
}

std::vector<Device> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::vector<Device> devices;
  for (const std::string& n : EventNodes(std::move(names))) {
    std::string path = dir + "/" + n;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    Opened o = Open(path);
    if (o.error.empty()) devices.push_back(std::move(o.device));
  }
  return devices;
}

std::string Grab(const Device& d) {
  if (ioctl(d.fd.raw, EVIOCGRAB, 1) == 0) return {};
  const int err = errno;  // before the message's allocations
  return "grab " + d.path + ": " + SystemText(err);
}

std::size_t BatchLength(const Event* records, std::size_t n) {
  std::size_t i = 0;
  while (i < n && records[i].input_event_sec != 0) ++i;
  return i;
}

Batch ReadBatch(const Device& d) {
  Batch b;
  ssize_t n = ::read(d.fd.raw, b.records.data(), sizeof b.records);
  if (n < 0) {
    int err = errno;
    b.error = "read " + d.path + ": " + SystemText(err);
    b.removed = err == ENODEV;
    b.records = {};
    return b;
  }
  b.ended = n == 0;
  // The kernel hands out whole records; bytes of a cut record are not used.
  b.count = BatchLength(b.records.data(), static_cast<std::size_t>(n) / sizeof(Event));
  return b;
}

}  // namespace input
