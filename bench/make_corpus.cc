// Writes the benchmark corpus into a directory: a tree of about 20,000 files
// under tree/ (most of a few KiB, a few of tens of MiB, one of 2 GiB, three
// to five folders deep); the same files packed into archive/, a split archive
// with small parts so that many entries cross part boundaries; and packed
// again into large/, with the 1572864000-byte parts that patching needs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace {

std::string random_bytes(std::size_t length, uint64_t seed) {
  std::string bytes(length, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(state >> (8 * b));
  }
  return bytes;
}

std::string entry_path(std::size_t index) {
  const std::size_t depth = 3 + index % 3;
  std::string path;
  std::size_t key = index;
  for (std::size_t level = 0; level < depth; ++level) {
    path += "dir" + std::to_string(key % 8) + "_" + std::to_string(level) + "/";
    key /= 8;
  }
  return path + "file" + std::to_string(index) + ".bin";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: vkz_make_corpus directory\n");
    return 1;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path tree = root / "tree";
  const std::filesystem::path packed = root / "archive";
  const std::filesystem::path large = root / "large";
  std::error_code error;
  std::filesystem::create_directories(tree, error);
  std::filesystem::create_directories(packed, error);
  std::filesystem::create_directories(large, error);

  constexpr std::size_t file_count = 20000;
  vkz::testing::fixture_archive spec;
  spec.part_size = uint64_t{4} << 20;
  for (std::size_t index = 0; index < file_count; ++index) {
    std::size_t size = 1024 + (index * 7919) % (7 * 1024);
    if (index % 2500 == 1250) size = (10 + index % 30) << 20;
    if (index == file_count / 2) size = std::size_t{2} << 30;
    std::string data = random_bytes(size, index);
    const std::string name = entry_path(index);
    const std::filesystem::path file = tree / name;
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    std::string stored = name;
    for (char& c : stored) {
      if (c == '/') c = '\\';
    }
    spec.entries.emplace_back(stored, std::move(data));
  }
  if (!vkz::testing::write_archive(spec, packed)) {
    std::printf("unable to write the archive in %s\n", packed.string().c_str());
    return 1;
  }
  // The entries keep their offsets; only the cut into parts changes.
  spec.part_size = vkz::testing::large_part_size;
  if (!vkz::testing::write_archive(spec, large)) {
    std::printf("unable to write the archive in %s\n", large.string().c_str());
    return 1;
  }
  return 0;
}
