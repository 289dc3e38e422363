// Writes the manual page and the bash completion script, made from the
// command table, for the build to install: make_docs MANUAL COMPLETION.
#include <cstdio>
#include <string>

#include "tool/cli/command_docs.h"
#include "tool/cli/shell_completion.h"

namespace {

bool write_text(const char* path, const std::string& text) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vkz_make_docs MANUAL COMPLETION\n", stderr);
    return 1;
  }
  if (!write_text(argv[1], vkz::manual_page(VKZ_VERSION)) ||
      !write_text(argv[2], vkz::bash_completion_script())) {
    std::fprintf(stderr, "vkz_make_docs: unable to write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
