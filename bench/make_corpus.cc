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
//                                archive/ with N entries of 4-11 bytes, names
//                                three folders deep, and names.txt holding
//                                exactly what list_files prints for it.
//   vkz_make_corpus --real DIR   shaped like a real tree, about 2.25 GB: twenty
//                                files of 50-145 MB first in the table, then
//                                50,000 of 1-11 KiB; under tree/ and in
//                                archive/, 64 MiB parts.
//   vkz_make_corpus --crossing DIR
//                                big entries, about 6.3 GB in 2,001 files: one
//                                of 2 GiB first, across 33 parts, then forty
//                                of 50-145 MB and 1,960 of 1-257 KiB; under
//                                tree/ and in archive/, 64 MiB parts.
//   vkz_make_corpus --replace DIR
//                                archive/ with one 1 GiB entry data/values.bin
//                                (64 MiB parts), and beside it original.bin
//                                and same.bin (its bytes), all.bin (every
//                                32-bit value changed) and some.bin (every
//                                hundredth value changed).
//
// The table, --real, --crossing and --replace corpora are written as a
// stream, so that making them takes a few MiB whatever their size.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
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

// Bytes of a pseudo-random stream, generated a chunk at a time.
class random_stream {
 public:
  explicit random_stream(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  void fill(unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; i += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      for (std::size_t b = 0; b < 8 && i + b < length; ++b) {
        bytes[i + b] = static_cast<unsigned char>(state_ >> (8 * b));
      }
    }
  }

 private:
  uint64_t state_;
};

using file_handle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

file_handle open_for_writing(const std::filesystem::path& path) {
  return file_handle(std::fopen(path.string().c_str(), "wb"), &std::fclose);
}

// Writes the archive's logical byte space from its start, cut into parts.
class part_writer {
 public:
  part_writer(std::filesystem::path directory, uint64_t part_size)
      : directory_(std::move(directory)), part_size_(part_size), part_(nullptr, &std::fclose) {}

  bool write(const void* bytes, std::size_t length) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
      if (!part_ || in_part_ == part_size_) {
        if (part_ && std::fclose(part_.release()) != 0) return false;
        const std::string name =
            "datafile.vkz" + (number_ == 0 ? std::string() : std::to_string(number_));
        part_ = open_for_writing(directory_ / name);
        if (!part_) return false;
        ++number_;
        in_part_ = 0;
      }
      const std::size_t piece =
          static_cast<std::size_t>(std::min<uint64_t>(length, part_size_ - in_part_));
      if (std::fwrite(from, 1, piece, part_.get()) != piece) return false;
      from += piece;
      length -= piece;
      in_part_ += piece;
    }
    return true;
  }
  bool close() { return !part_ || std::fclose(part_.release()) == 0; }

 private:
  const std::filesystem::path directory_;
  const uint64_t part_size_;
  file_handle part_;
  uint64_t number_ = 0;
  uint64_t in_part_ = 0;
};

// A corpus described entry by entry, so that nothing of it is held.
struct streamed_corpus {
  std::size_t count = 0;
  uint64_t part_size = uint64_t{64} << 20;
  std::function<std::string(std::size_t)> name;  // '/' between folders
  std::function<uint64_t(std::size_t)> size;
  bool with_tree = true;  // each entry also written under tree/
};

bool write_table(const streamed_corpus& corpus, part_writer& out) {
  uint64_t table_size = 0;
  for (std::size_t index = 0; index < corpus.count; ++index) {
    table_size += vkz::record_min_size + corpus.name(index).size();
  }
  std::string bytes = vkz::testing::header_bytes(vkz::testing::valid_signature, corpus.part_size,
                                                 static_cast<uint32_t>(corpus.count),
                                                 static_cast<uint32_t>(table_size));
  uint64_t offset = vkz::archive_header_size + table_size;
  for (std::size_t index = 0; index < corpus.count; ++index) {
    const uint64_t size = corpus.size(index);
    bytes += vkz::testing::record_bytes(stored_name(corpus.name(index)), offset, size);
    offset += size;
    if (bytes.size() >= (std::size_t{1} << 20)) {
      if (!out.write(bytes.data(), bytes.size())) return false;
      bytes.clear();
    }
  }
  return out.write(bytes.data(), bytes.size());
}

bool write_streamed(const streamed_corpus& corpus, const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(root / "archive", error);
  part_writer out(root / "archive", corpus.part_size);
  if (!write_table(corpus, out)) return false;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  for (std::size_t index = 0; index < corpus.count; ++index) {
    file_handle tree_file(nullptr, &std::fclose);
    if (corpus.with_tree) {
      const std::filesystem::path path = root / "tree" / corpus.name(index);
      std::filesystem::create_directories(path.parent_path(), error);
      tree_file = open_for_writing(path);
      if (!tree_file) return false;
    }
    random_stream bytes(index);
    for (uint64_t left = corpus.size(index); left > 0;) {
      const auto piece = static_cast<std::size_t>(std::min<uint64_t>(left, chunk.size()));
      bytes.fill(chunk.data(), piece);
      if (!out.write(chunk.data(), piece)) return false;
      if (tree_file && std::fwrite(chunk.data(), 1, piece, tree_file.get()) != piece) return false;
      left -= piece;
    }
    if (tree_file && std::fclose(tree_file.release()) != 0) return false;
  }
  return out.close();
}

std::string table_entry_name(std::size_t index) {
  return "level" + std::to_string(index % 10) + "/group" + std::to_string(index % 97) + "/set" +
         std::to_string(index % 1009) + "/entry" + std::to_string(index) + ".dat";
}

int make_table_corpus(const std::filesystem::path& root, std::size_t count) {
  streamed_corpus corpus;
  corpus.count = count;
  corpus.part_size = uint64_t{1} << 30;
  corpus.name = table_entry_name;
  corpus.size = [](std::size_t index) { return uint64_t{4} + index % 8; };
  corpus.with_tree = false;
  std::error_code error;
  std::filesystem::create_directories(root, error);
  {
    std::ofstream names(root / "names.txt", std::ios::binary);
    for (std::size_t index = 0; index < count; ++index) names << table_entry_name(index) << '\n';
    if (!names.flush()) return 1;
  }
  return write_streamed(corpus, root) ? 0 : 1;
}

// A size that steps through [low, high) with the index.
uint64_t spread_size(std::size_t index, uint64_t low, uint64_t high) {
  return low + (uint64_t{index} * 7919) % (high - low);
}

std::string big_file_name(std::size_t index) {
  return "media/set" + std::to_string(index % 4) + "/movie" + std::to_string(index) + ".bin";
}

int make_real_corpus(const std::filesystem::path& root) {
  constexpr std::size_t big_count = 20;
  streamed_corpus corpus;
  corpus.count = big_count + 50000;
  corpus.name = [](std::size_t index) {
    return index < big_count ? big_file_name(index) : entry_path(index);
  };
  corpus.size = [](std::size_t index) {
    return index < big_count ? uint64_t{50000000} + uint64_t{index} * 5000000
                             : spread_size(index, 1024, uint64_t{11} << 10);
  };
  return write_streamed(corpus, root) ? 0 : 1;
}

int make_crossing_corpus(const std::filesystem::path& root) {
  constexpr std::size_t big_count = 40;
  streamed_corpus corpus;
  corpus.count = 1 + big_count + 1960;
  corpus.name = [](std::size_t index) {
    if (index == 0) return std::string("media/whole_disc.bin");
    return index <= big_count ? big_file_name(index) : entry_path(index);
  };
  corpus.size = [](std::size_t index) {
    if (index == 0) return uint64_t{2} << 30;
    return index <= big_count ? uint64_t{50000000} + uint64_t{index % 20} * 5000000
                              : spread_size(index, 1024, uint64_t{257} << 10);
  };
  return write_streamed(corpus, root) ? 0 : 1;
}

// Copies `from` to `to`, the 32-bit values whose index `changed` picks
// complemented.
bool write_changed_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                        const std::function<bool(uint64_t)>& changed) {
  file_handle in(std::fopen(from.string().c_str(), "rb"), &std::fclose);
  file_handle out = open_for_writing(to);
  if (!in || !out) return false;
  std::vector<unsigned char> chunk(std::size_t{1} << 20);
  uint64_t value_index = 0;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
    for (std::size_t at = 0; at + 4 <= got; at += 4, ++value_index) {
      if (!changed(value_index)) continue;
      for (std::size_t b = 0; b < 4; ++b) {
        chunk[at + b] = static_cast<unsigned char>(~chunk[at + b]);
      }
    }
    if (std::fwrite(chunk.data(), 1, got, out.get()) != got) return false;
    if (got < chunk.size()) break;
  }
  return std::fclose(out.release()) == 0;
}

int make_replace_corpus(const std::filesystem::path& root) {
  streamed_corpus corpus;
  corpus.count = 1;
  corpus.name = [](std::size_t) { return std::string("data/values.bin"); };
  corpus.size = [](std::size_t) { return uint64_t{1} << 30; };
  if (!write_streamed(corpus, root)) return 1;
  const std::filesystem::path original = root / "tree" / "data" / "values.bin";
  std::error_code error;
  std::filesystem::rename(original, root / "original.bin", error);
  std::filesystem::remove_all(root / "tree", error);
  const bool written =
      !error &&
      write_changed_copy(root / "original.bin", root / "same.bin",
                         [](uint64_t) { return false; }) &&
      write_changed_copy(root / "original.bin", root / "all.bin", [](uint64_t) { return true; }) &&
      write_changed_copy(root / "original.bin", root / "some.bin",
                         [](uint64_t value) { return value % 100 == 0; });
  return written ? 0 : 1;
}

namespace {

// The default corpus: the tree, the archive of 4 MiB parts and the one of
// large parts.
int make_tree_corpus(const std::filesystem::path& root) {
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
    std::size_t size = 1024 + (index * 7919) % (std::size_t{7} << 10);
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

constexpr const char usage[] =
    "usage: vkz_make_corpus [--small DIR N | --table DIR N | --real DIR | --crossing DIR |"
    " --replace DIR | DIR]\n";

// A count N: decimal digits only, at least 1.
bool read_count(const char* text, std::size_t* count) {
  const char* end = text + std::strlen(text);
  const std::from_chars_result read = std::from_chars(text, end, *count);
  return read.ec == std::errc() && read.ptr == end && *count > 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  const std::string form = argc > 1 ? argv[1] : "";
  std::size_t count = 0;
  if (argc == 4 && (form == "--small" || form == "--table") && read_count(argv[3], &count)) {
    return form == "--small" ? make_small_corpus(argv[2], count) : make_table_corpus(argv[2], count);
  }
  if (argc == 3 && form == "--real") return make_real_corpus(argv[2]);
  if (argc == 3 && form == "--crossing") return make_crossing_corpus(argv[2]);
  if (argc == 3 && form == "--replace") return make_replace_corpus(argv[2]);
  // A folder is never made under a name that looks like an option.
  if (argc != 2 || form.empty() || form[0] == '-') {
    std::fputs(usage, stderr);
    return 1;
  }
  return make_tree_corpus(argv[1]);
}
