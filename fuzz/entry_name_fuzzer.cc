// Fuzzes the extraction name checks: a name the tool accepts, joined to an
// output folder, must never leave that folder once normalised (a name such
// as "." may name the folder itself, where no file can be written), and an
// accepted base name must name a file directly in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool/extract/entry_path.h"

namespace {

// True if `path`, normalised, starts with "out" and never climbs out of it;
// with `direct_child`, if it is exactly one component below "out".
bool stays_inside_out(const std::string& path, bool direct_child) {
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  auto it = normal.begin();
  if (it == normal.end() || *it != "out") return false;
  int depth = 0;
  for (++it; it != normal.end(); ++it) {
    if (*it == "..") return false;
    if (!it->empty()) ++depth;
  }
  return direct_child ? depth == 1 : true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Names end at their zero byte, and the archive's '\' is read as '/'.
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.substr(0, name.find('\0'));
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (vkz::entry_path(name).is_safe() && !stays_inside_out("out/" + name, false)) std::abort();
  const std::string base_name = name.substr(name.rfind('/') + 1);
  if (vkz::is_safe_base_name(base_name) && !stays_inside_out("out/" + base_name, true)) {
    std::abort();
  }
  return 0;
}
