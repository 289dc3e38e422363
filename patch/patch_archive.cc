/*
 * Replaces a four-byte value by cutting it into one or two pieces, one for each part file it
 * touches. All pieces are opened, then all are read, and only then is the first written, so a
 * failure to open or read leaves both files as they were. Each piece owns its file handle, and
 * writing the piece closes it.
 */
#include "patch/patch_archive.h"

#include <algorithm>
#include <cstdio>

#include "base/coding.h"
#include "base/platform.h"

namespace vkz {
namespace {

// The bytes of a value that lie in one part file.
struct value_piece {
  std::size_t part = 0;
  uint64_t in_part = 0;
  std::size_t first_byte = 0;  // index into the value's four bytes
  std::size_t length = 0;
  file_handle file;
};

bool read_piece(value_piece& piece, unsigned char* bytes) {
  uint64_t length = 0;
  // A piece reaching past the end of the file fails here, before write_piece could make the file
  // longer.
  return file_length(piece.file.get(), &length) && piece.in_part + piece.length <= length &&
         seek_file(piece.file.get(), piece.in_part) &&
         std::fread(bytes + piece.first_byte, 1, piece.length, piece.file.get()) ==
             piece.length;
}

bool write_piece(value_piece& piece, const unsigned char* bytes) {
  // Bytes held in the stream's buffer may fail to reach the file only at closing, so the close
  // counts as part of the write. The piece has no file afterwards.
  return seek_file(piece.file.get(), piece.in_part) &&
         write_file(piece.file.get(), bytes + piece.first_byte, piece.length) &&
         close_file(std::move(piece.file));
}

}  // namespace

bool fixed_layout_agrees(uint64_t part_size, uint64_t offset, uint64_t length) {
  // Comparing with what is left above offset keeps offset + length from wrapping around in the
  // lines below.
  if (part_size == 0 || length > UINT64_MAX - offset) return false;
  if (length == 0) return true;
  const uint64_t last = offset + length - 1;
  // With equal sizes the last byte decides, as the others lie in the same or a lower part. With a
  // part size of 1000, byte 999 is in part 0 either way, but byte 1000 starts part 1 there and is
  // still in part 0 here.
  if (part_size == fixed_part_size) return last / fixed_part_size < patchable_part_count;
  // Different part sizes place a byte alike only in part 0.
  return last < std::min(part_size, fixed_part_size);
}

bool patch_archive(uint64_t offset, uint32_t new_value, uint32_t* old_value) {
  const uint64_t first_part = offset / fixed_part_size;
  const uint64_t in_part = offset - first_part * fixed_part_size;
  // At offset 1572863998 two bytes are left in part 0, so head is 2 and the second piece takes the
  // other two from the start of part 1.
  const std::size_t head =
      static_cast<std::size_t>(std::min<uint64_t>(patch_value_size, fixed_part_size - in_part));
  value_piece pieces[2];
  std::size_t piece_count = 1;
  // Capped before it is narrowed, so a huge offset cannot turn into a valid part number.
  pieces[0].part = static_cast<std::size_t>(std::min<uint64_t>(first_part, patchable_part_count));
  pieces[0].in_part = in_part;
  pieces[0].length = head;
  if (head < patch_value_size) {
    pieces[1].part = pieces[0].part + 1;
    pieces[1].first_byte = head;
    pieces[1].length = patch_value_size - head;
    piece_count = 2;
  }
  // The last piece is the one tested: a value that begins in part 5 and runs over into part 6 is
  // refused whole.
  if (pieces[piece_count - 1].part >= patchable_part_count) {
    std::printf("offset %llu is beyond the patchable parts\n",
                static_cast<unsigned long long>(offset));
    return false;
  }

  for (std::size_t i = 0; i < piece_count; ++i) {
    // "rb+" neither creates nor truncates: a missing part stays missing.
    pieces[i].file = open_file(archive_part_names[pieces[i].part], "rb+");
    if (!pieces[i].file) {
      std::printf("unable ot open arch %s", archive_part_names[pieces[i].part]);
      return false;
    }
  }
  unsigned char old_bytes[patch_value_size] = {};
  for (std::size_t i = 0; i < piece_count; ++i) {
    if (!read_piece(pieces[i], old_bytes)) {
      std::printf("unable to read arch %s at offset %lld\n", archive_part_names[pieces[i].part],
                  static_cast<long long>(pieces[i].in_part));
      return false;
    }
  }
  unsigned char new_bytes[patch_value_size];
  encode_fixed32(new_bytes, new_value);
  for (std::size_t i = 0; i < piece_count; ++i) {
    if (!write_piece(pieces[i], new_bytes)) {
      std::printf("unable to write arch %s at offset %lld\n", archive_part_names[pieces[i].part],
                  static_cast<long long>(pieces[i].in_part));
      return false;
    }
  }
  std::printf("wrote to arch %s at offset %lld\n", archive_part_names[pieces[0].part],
              static_cast<long long>(in_part));
  *old_value = decode_fixed32(old_bytes);
  return true;
}

}  // namespace vkz
