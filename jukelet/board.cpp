#include "jukelet/variant.h"
bool CompletesID(const std::string&, std::string_view) {
  return false;
}
std::string Unlisted(Jukelet&) {
  return {};
}
void Run(Jukelet&) {}
std::string GetCurrentCard(Jukelet&) {
  return {};
}
