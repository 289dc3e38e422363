#include "patch/part_writer.h"

#include <cstdio>
#include <string>

namespace vkz {
namespace {

// The most part files the writer keeps open at once.
constexpr std::size_t open_part_limit = 16;

}  // namespace

bool part_writer::open_all(const part_lengths& parts, bool check_lengths) {
  // Parts that cannot all stay open are checked one by one and closed again:
  // not written yet, they need no sync.
  const bool keep_open = parts.size() <= open_part_limit;
  bool all_usable = true;
  for (const auto& [part, needed] : parts) {
    const opened_part* opened = open(part);
    if (opened == nullptr) {
      all_usable = false;
      continue;
    }
    if (check_lengths && opened->length < needed) {
      out_.flush();
      std::printf("unable to read arch %s at offset %lld\n", arch_.part_name(part).c_str(),
                  static_cast<long long>(opened->length));
      all_usable = false;
    }
    if (!keep_open) parts_.erase(part);
  }
  return all_usable;
}

bool part_writer::check(uint64_t offset, uint64_t length, bool report) {
  return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    const opened_part* opened = open(piece.part);
    if (opened == nullptr) return false;
    if (opened->length < piece.in_part + piece.size) {
      if (report) {
        out_.flush();
        std::printf("unable to read arch %s at offset %lld\n",
                    arch_.part_name(piece.part).c_str(), static_cast<long long>(piece.in_part));
      }
      return false;
    }
    return true;
  });
}

bool part_writer::read(uint64_t offset, unsigned char* out, std::size_t length) {
  return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    const opened_part* opened = open(piece.part);
    return opened != nullptr &&
           opened->handle.read_at(piece.in_part, out + piece.position,
                                  static_cast<std::size_t>(piece.size));
  });
}

bool part_writer::write(uint64_t offset, const unsigned char* in, std::size_t length,
                        bool report) {
  return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    opened_part* opened = open(piece.part);
    if (opened == nullptr) return false;
    opened->written = true;
    if (opened->handle.write_at(piece.in_part, in + piece.position,
                                static_cast<std::size_t>(piece.size))) {
      return true;
    }
    if (report) {
      out_.flush();
      std::printf("unable to write arch %s at offset %lld\n", arch_.part_name(piece.part).c_str(),
                  static_cast<long long>(piece.in_part));
    }
    return false;
  });
}

bool part_writer::finish() {
  bool all_synced = !sync_failed_;
  for (auto& [part, opened] : parts_) all_synced = finish_part(part, opened) && all_synced;
  parts_.clear();
  return all_synced;
}

part_writer::opened_part* part_writer::open(uint64_t part) {
  const auto found = parts_.find(part);
  if (found != parts_.end()) return &found->second;
  if (failed_.count(part) != 0) return nullptr;
  opened_part opened;
  if (part < static_cast<uint64_t>(arch_.part_count())) {
    opened.handle = file::open_for_patching(arch_.part_name(part));
  }
  if (!opened.handle.is_open() || !opened.handle.length(&opened.length)) {
    failed_.insert(part);
    out_.flush();
    std::printf("unable to open arch %s for writing\n", arch_.part_name(part).c_str());
    return nullptr;
  }
  if (parts_.size() >= open_part_limit) {
    // A part closed early is synced first: what was written to it is on
    // the disk before the transaction can be done.
    auto oldest = parts_.begin();
    if (!finish_part(oldest->first, oldest->second)) sync_failed_ = true;
    parts_.erase(oldest);
  }
  return &parts_.emplace(part, std::move(opened)).first->second;
}

bool part_writer::finish_part(uint64_t part, opened_part& opened) {
  const bool synced = !opened.written || opened.handle.sync();
  const bool closed = opened.handle.close() || !opened.written;
  if (!synced || !closed) {
    out_.flush();
    std::printf("unable to sync arch %s\n", arch_.part_name(part).c_str());
    return false;
  }
  return true;
}

}  // namespace vkz
