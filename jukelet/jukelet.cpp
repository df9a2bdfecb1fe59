// Start-up: the catalogue into the box record, then the reader by its name.
#include "jukelet/jukelet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "jukelet/report.h"

namespace {

// The whole file, or the system's description of why it could not be read.
std::string ReadWhole(const std::string& path, std::string* error) {
  input::OpenedPath file = input::OpenPath(path, O_RDONLY);
  if (!file.error.empty()) {
    *error = file.error;
    return {};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "read " + path + ": " + input::SystemText(errno);
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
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
  return FindReader(listing, name);  // the listing's handles close: the reader is opened anew
}

Jukelet& New(const std::string& path) {
  std::string error;
  std::string text = ReadWhole(path, &error);
  if (!error.empty()) Panic(error);
  Loaded loaded = LoadCatalogue(text);
  if (!loaded.box) Panic(loaded.error);
  // Start-up owns the box for the life of the process.
  Jukelet& box = *loaded.box.release();
  if (box.DeviceName.empty()) Panic("No DeviceName given");
  box.CatalogueDevicePath = box.DevicePath;
  if (std::string found = LookUpReader(box.DeviceName); !found.empty()) box.DevicePath = found;
  if (box.DevicePath.empty()) Panic("Device not found");
  return box;
}
