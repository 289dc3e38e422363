// Writes a small sample archive into the directory given on the command
// line, for trying the tool by hand: a few entries in nested folders, spread
// over three parts so that some entries cross part boundaries.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/fixture_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: vkz_make_sample directory\n");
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
      {"textures\\sky\\clouds.dds", std::string(3000, 'c')},
      {"models\\ship\\hull.bin", model},
      {"config\\settings.ini", "[graphics]\nquality=high\n"},
  };
  if (!vkz::testing::write_archive(spec, directory)) {
    std::printf("unable to write the sample archive in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
