// Keeps a record alive for the rest of the process, as start-up keeps the box:
// playback tasks are detached and may still read their box and card after the
// test has seen what it waited for.
#pragma once

#include <memory>
#include <vector>

template <class T>
T& Forever(std::unique_ptr<T> p) {
  // Reachable from a global, so the leak checker does not count it; never freed.
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  T& ref = *p;
  kept->push_back(std::shared_ptr<T>(std::move(p)));
  return ref;
}
