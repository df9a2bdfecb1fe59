// This process's threads, open descriptors and memory, read from /proc: the
// figures that show whether a task left something behind.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

// Entries of a /proc folder, less "." and "..".
inline int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

inline int Threads() {
  return CountEntries("/proc/self/task");
}

// Less the descriptor of the listing itself.
inline int Fds() {
  return CountEntries("/proc/self/fd") - 1;
}

// Resident memory now, in kB.
inline long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The most resident memory so far, in kB.
inline long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace testsupport
