// Start-up: the catalogue into the box record, then the reader by its name.
#include "jukelet/jukelet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "jukelet/report.h"

namespace {

// The whole file, or the system's description of why it could not be read. A
// regular file is read into a text allocated once at its size.
std::string ReadWhole(const std::string& path, std::string* error) {
  int fd = input::OpenPath(path, O_RDONLY);
  if (fd < 0) {
    *error = "open " + path + ": " + input::SystemText(errno);
    return {};
  }
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) >= text.max_size()) {
      ::close(fd);
      throw std::bad_alloc();  // more than this machine's addresses hold
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "read " + path + ": " + input::SystemText(errno);
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Start-up's steps up to the box; nullptr and the message on a failure.
Jukelet* Start(const std::string& path, std::string* error) {
  std::string text = ReadWhole(path, error);
  if (!error->empty()) return nullptr;
  Loaded loaded = LoadCatalogue(text);
  if (!loaded.box) {
    *error = std::move(loaded.error);
    return nullptr;
  }
  std::string().swap(text);  // the box holds what it needs of the file
  Jukelet& box = *loaded.box;
  if (box.DeviceName.empty()) {
    *error = "No DeviceName given";
    return nullptr;
  }
  if (std::string found = LookUpReader(box.DeviceName); !found.empty()) box.DevicePath = found;
  if (box.DevicePath.empty()) {
    *error = "Device not found";
    return nullptr;
  }
  // Start-up owns the box for the life of the process.
  return loaded.box.release();
}

}  // namespace

std::string FindReader(const std::vector<input::Device>& listing, const std::string& name) {
  std::string path;
  for (const input::Device& d : listing)
    if (d.Name == name) path = d.Path;  // the last of the name wins
  return path;
}

std::string LookUpReader(const std::string& name) {
  std::vector<input::Device> listing = input::List();
  std::string path = FindReader(listing, name);
  for (input::Device& d : listing) input::Close(d);  // the reader is opened anew
  return path;
}

Jukelet& New(const std::string& path) {
  std::string error;
  Jukelet* box = nullptr;
  // Running out of memory anywhere here (the file, the box, the device listing) is
  // a start-up failure like any other. The panic comes after the unwinding, once
  // the text and the half-made box are given back.
  try {
    box = Start(path, &error);
  } catch (const std::bad_alloc&) {
    error = input::SystemText(ENOMEM);
  } catch (const std::length_error&) {  // a text longer than a string can be
    error = input::SystemText(ENOMEM);
  }
  if (!box) Panic(error);
  return *box;
}
