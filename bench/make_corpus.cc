// Writes a benchmark corpus into a directory.
//
//   vkz_make_corpus DIR          a tree of about 20,000 files under tree/
//                                (most of a few KiB, a few of tens of MiB, one
//                                of 2 GiB, three to five folders deep); the
//                                same files packed into archive/, a split
//                                archive with 4 MiB parts so that many entries
//                                cross part boundaries; and packed again into
//                                large/, with 1572864000-byte parts.
//   vkz_make_corpus --small DIR N
//                                N small files (0.5-4 KiB) under tree/ and in
//                                archive/, 4 MiB parts.
//   vkz_make_corpus --table DIR N
//                                archive/ with N entries of 0-7 bytes, names
//                                three folders deep, and names.txt holding
//                                exactly what list_files prints for it.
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

std::string stored_name(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

int make_small_corpus(const std::filesystem::path& root, std::size_t count) {
  std::error_code error;
  std::filesystem::create_directories(root / "archive", error);
  vkz::testing::fixture_archive spec;
  spec.part_size = uint64_t{4} << 20;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t size = 512 + (index * 7919) % 3584;
    std::string data = random_bytes(size, index);
    const std::string name = entry_path(index);
    const std::filesystem::path file = root / "tree" / name;
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    spec.entries.emplace_back(stored_name(name), std::move(data));
  }
  return vkz::testing::write_archive(spec, root / "archive") ? 0 : 1;
}

int make_table_corpus(const std::filesystem::path& root, std::size_t count) {
  std::error_code error;
  std::filesystem::create_directories(root / "archive", error);
  vkz::testing::fixture_archive spec;
  spec.part_size = uint64_t{1} << 30;
  std::string names;
  for (std::size_t index = 0; index < count; ++index) {
    const std::string name = "level" + std::to_string(index % 10) + "/group" +
                             std::to_string(index % 97) + "/set" + std::to_string(index % 1009) +
                             "/entry" + std::to_string(index) + ".dat";
    names += name;
    names += '\n';
    spec.entries.emplace_back(stored_name(name), random_bytes(index % 8, index));
  }
  std::ofstream(root / "names.txt", std::ios::binary)
      .write(names.data(), static_cast<std::streamsize>(names.size()));
  return vkz::testing::write_archive(spec, root / "archive") ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--small") {
    return make_small_corpus(argv[2], std::stoul(argv[3]));
  }
  if (argc == 4 && std::string(argv[1]) == "--table") {
    return make_table_corpus(argv[2], std::stoul(argv[3]));
  }
  if (argc != 2) {
    std::printf("usage: vkz_make_corpus [--small DIR N | --table DIR N | DIR]\n");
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
    spec.entries.emplace_back(stored_name(name), std::move(data));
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
