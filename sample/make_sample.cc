// Writes a small sample archive into the directory given on the command
// line, for trying the tool by hand and for the README's workflow, which CI
// runs on it as written: a few entries in nested folders, spread over three
// parts so that some entries cross part boundaries, and beside them the
// patch list balance.txt that the README applies.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fixture_writer.h"

namespace {

constexpr const char usage[] =
    "usage: vkz_make_sample DIR\n"
    "Writes a sample archive (datafile.vkz and its parts) and the patch list balance.txt\n"
    "into DIR, made if missing.\n";

// The patch list of the README's workflow, as the README shows it.
constexpr const char balance_list[] =
    "# balance.txt: uint|float NAME OFFSET VALUE [COUNT]\n"
    "float units/tank.bin 20 300\n"
    "float units/tank.bin 24 0.5 2\n"
    "uint  \"maps/big map.dat\" 4 0x10\n"
    "float \"maps/big map.dat\" 0 -0\n";

std::string float_bytes(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return vkz::testing::fixed32_bytes(bits);
}

// 256 floats, 1 but for the four the README looks at from offset 16 on.
std::string tank_values() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    float value = 1;
    if (i == 4) value = 1.5f;
    if (i == 5) value = 250;
    if (i == 6) value = 40;
    if (i == 7) value = 0.75f;
    bytes += float_bytes(value);
  }
  return bytes;
}

bool write_text(const std::filesystem::path& path, const char* text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  // A folder is never made under a name that looks like an option.
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(usage, stderr);
    return 1;
  }
  const std::filesystem::path directory = argv[1];
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  vkz::testing::fixture_archive spec;
  spec.part_size = 4096;
  std::string model(6000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7);
  spec.entries = {
      {"readme.txt", "A sample archive made by vkz_make_sample.\n"},
      {"units\\tank.bin", tank_values()},
      {"maps\\big map.dat", float_bytes(0.5f) + std::string(60, '\0')},
      {"textures\\sky\\clouds.dds", std::string(3000, 'c')},
      {"models\\ship\\hull.bin", model},
      {"config\\settings.ini", "[graphics]\nquality=high\n"},
  };
  if (!vkz::testing::write_archive(spec, directory) ||
      !write_text(directory / "balance.txt", balance_list)) {
    std::fprintf(stderr, "unable to write the sample archive in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
