// In-place patching of one 4-byte value at an absolute archive offset.
//
// The patcher does not read the archive's header: it assumes parts of
// fixed_part_size bytes named by archive_part_names, and opens, reads,
// writes and closes the part file it needs on every call.
#ifndef VKZ_PATCH_PATCH_ARCHIVE_H_
#define VKZ_PATCH_PATCH_ARCHIVE_H_

#include <cstddef>
#include <cstdint>

namespace vkz {

inline constexpr uint64_t fixed_part_size = 1572864000;  // 1500 MiB
inline constexpr std::size_t patchable_part_count = 6;
inline constexpr const char* archive_part_names[patchable_part_count] = {
    "datafile.vkz",  "datafile.vkz1", "datafile.vkz2",
    "datafile.vkz3", "datafile.vkz4", "datafile.vkz5"};

// The four bytes of a value, as a little-endian number.
inline constexpr std::size_t patch_value_size = 4;

// Whether the bytes [offset, offset + length) lie, under an archive's own
// `part_size`, in the same part and at the same in-part offset as under
// fixed_part_size, and in one of the six named parts: only then does patching
// them change the bytes the archive's reader sees there.
bool fixed_layout_agrees(uint64_t part_size, uint64_t offset, uint64_t length);

// Writes `new_value` at absolute `offset` and hands back in `old_value` the
// value it replaced; a value whose bytes straddle two parts is split across
// both files. Prints "wrote to arch %s at offset %lld\n" on success. Writes
// nothing, leaves `old_value` alone and prints why when a part is missing,
// unwritable, too short to hold the value, or beyond the six named parts.
bool patch_archive(uint64_t offset, uint32_t new_value, uint32_t* old_value);

}  // namespace vkz

#endif  // VKZ_PATCH_PATCH_ARCHIVE_H_
