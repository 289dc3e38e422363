// The tool's only operating-system-specific calls: 64-bit seeks, durable
// replacement of a file, directory creation and the file-name rules that only
// some systems have. Everything else uses the standard library.
//
// Every call here that changes a file or folder goes through the failure
// seam (base/failure_seam.h), so tests can make the Nth of them fail.
#ifndef VKZ_BASE_PLATFORM_H_
#define VKZ_BASE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vkz {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// A standard I/O stream that is closed when it goes out of scope. Streams that
// were written to must be closed with close_file instead, to learn whether the
// last bytes reached the file.
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Opens `path` with an fopen mode; always pass a binary mode ("rb", "rb+",
// "wb"). Returns an empty handle on failure.
file_handle open_file(const std::string& path, const char* mode);

// Writes `size` bytes to `file`; false unless all of them were taken.
bool write_file(std::FILE* file, const void* data, std::size_t size);

// Pushes the stream's buffered bytes to the system.
bool flush_file(std::FILE* file);

// Closes a stream that was written to; false if any buffered byte could not be
// written or the close failed.
bool close_file(file_handle file);

// Positions `file` at `offset` bytes from its start; offsets are 64-bit.
bool seek_file(std::FILE* file, uint64_t offset);

// Length of the file behind `file`, in bytes. Moves the file position.
bool file_length(std::FILE* file, uint64_t* length);

// Pushes the stream's buffered bytes and the file's data to the disk.
bool sync_file(std::FILE* file);

// Renames `from` over `to`, replacing `to` in one step so that a reader sees
// either the old or the new file whole, and makes the rename durable.
bool replace_file(const std::string& from, const std::string& to);

// Removes a file; false if it could not be removed.
bool remove_file(const std::string& path);

// Creates one directory. True when `path` is a directory afterwards, whether
// it was made now or existed before.
bool make_directory(const std::string& path);

// True when `component`, one '/'-free piece of a relative path, has a meaning
// to this system's file layer other than a plain name in the current folder:
// on Windows a drive or stream form ("C:x"), a trailing '.' or ' ', or a
// reserved device name such as "CON" or "nul.txt". Always false elsewhere,
// where those are ordinary names.
bool is_special_name_component(std::string_view component);

}  // namespace vkz

#endif  // VKZ_BASE_PLATFORM_H_
