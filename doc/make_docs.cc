// Writes the manual page and the bash and PowerShell completion scripts,
// made from the command table, for the build to install: make_docs MANUAL
// BASH_COMPLETION POWERSHELL_COMPLETION.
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
  if (argc != 4) {
    std::fputs("usage: vkz_make_docs MANUAL BASH_COMPLETION POWERSHELL_COMPLETION\n", stderr);
    return 1;
  }
  const std::string texts[] = {vkz::manual_page(VKZ_VERSION), vkz::bash_completion_script(),
                               vkz::powershell_completion_script()};
  for (int k = 0; k < 3; ++k) {
    if (!write_text(argv[k + 1], texts[k])) {
      std::fprintf(stderr, "vkz_make_docs: unable to write %s\n", argv[k + 1]);
      return 1;
    }
  }
  return 0;
}
