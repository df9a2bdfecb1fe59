// Ends a fuzz run on a failed check. The text goes to the sanitizers' report
// channel, which libFuzzer keeps open also when it closes the target's stdout and
// stderr (-close_fd_mask); the abort makes libFuzzer save the input.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

inline void FailIf(const std::string& failed) {
  if (failed.empty()) return;
  __sanitizer_report_error_summary(("check failed: " + failed).c_str());
  std::abort();
}
