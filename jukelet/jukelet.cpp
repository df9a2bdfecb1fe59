// Start-up: the catalogue into the box record, then the reader by its name.
#include "jukelet/jukelet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "base/open_path.h"
#include "base/system_text.h"
#include "jukelet/report.h"

namespace jukelet {

namespace {

struct FileText {
  std::string text;
  std::string error;  // the system's description of why it could not be read
};

// The whole file. A regular file is read into a text allocated once at its size.
FileText ReadWhole(const std::string& path) {
  FileText r;
  base::OpenedPath file = base::OpenPath(path, O_RDONLY);
  if (!file.error.empty()) {
    r.error = std::move(file.error);
    return r;
  }
  struct stat st {};
  if (fstat(file.fd.raw, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) >= r.text.max_size())
      throw std::bad_alloc();  // more than this machine's addresses hold
    r.text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd.raw, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;  // before the message's allocations
      r.error = "read " + path + ": " + base::SystemText(err);
      break;
    }
    if (n == 0) break;
    r.text.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

// Lists the input-event devices and finds the reader in them; all handles closed.
std::string LookUpReader(const std::string& name) {
  std::vector<input::Device> listing = input::List();
  return FindReader(listing, name);  // the listing's handles close: the reader is opened anew
}

// Start-up's steps up to the box, which is set on success.
Loaded Start(const std::string& path) {
  FileText file = ReadWhole(path);
  if (!file.error.empty()) return {nullptr, std::move(file.error)};
  Loaded loaded = LoadCatalogue(file.text);
  if (!loaded.box) return loaded;
  std::string().swap(file.text);  // the box holds what it needs of the file
  Jukelet& box = *loaded.box;
  if (box.DeviceName.empty()) return {nullptr, "No DeviceName given"};
  box.catalogueDevicePath = box.DevicePath;
  if (std::string found = LookUpReader(box.DeviceName); !found.empty()) box.DevicePath = found;
  if (box.DevicePath.empty()) return {nullptr, "Device not found"};
  return loaded;
}

}  // namespace

std::string FindReader(const std::vector<input::Device>& listing, const std::string& name) {
  std::string path;
  for (const input::Device& d : listing)
    if (d.name == name) path = d.path;  // the last of the name wins
  return path;
}

Jukelet& New(const std::string& path) {
  Loaded started;
  // Running out of memory anywhere here (the file, the box, the device listing) is
  // a start-up failure like any other. The panic comes after the unwinding, once
  // the text and the half-made box are given back.
  try {
    started = Start(path);
  } catch (const std::bad_alloc&) {
    started.error = base::SystemText(ENOMEM);
  } catch (const std::length_error&) {  // a text longer than a string can be
    started.error = base::SystemText(ENOMEM);
  }
  if (!started.box) Panic(started.error);
  LogAudioNotes();
  // Start-up owns the box for the life of the process.
  return *started.box.release();
}

}  // namespace jukelet
