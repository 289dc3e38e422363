// The tool's only operating-system-specific calls: files read and written at
// 64-bit positions, durable replacement of a file, directory creation, the
// lock that serialises runs that change an archive, and the file-name rules
// that only some systems have. Everything else uses the standard library.
//
// Paths are UTF-8 text with '/' (or, on Windows, '\') between folders.
//
// Every call here that changes a file or folder goes through the failure
// seam (base/failure_seam.h), so tests can make the Nth of them fail.
#ifndef VKZ_BASE_PLATFORM_H_
#define VKZ_BASE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_identity.h"

namespace vkz {

class file;

// What the system knows an open file or folder by (a POSIX descriptor, a
// Windows HANDLE), kept as a number so that the classes below are the same
// on every system; only the platform files look inside it.
using system_handle = std::intptr_t;
inline constexpr system_handle no_system_handle = -1;
class folder;

// Bytes of a file mapped read-only into memory, unmapped when the view goes
// out of scope. Reading them costs no copy; the file must not shrink under
// the view while it is read.
class mapped_view {
 public:
  mapped_view() = default;
  mapped_view(const mapped_view&) = delete;
  mapped_view& operator=(const mapped_view&) = delete;
  mapped_view(mapped_view&& other) noexcept;
  mapped_view& operator=(mapped_view&& other) noexcept;
  ~mapped_view();

  bool empty() const { return data_ == nullptr; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  friend class file;
  void release();

  // What the system mapped: from a boundary it accepts, up to the bytes asked for.
  void* base_ = nullptr;
  std::size_t base_size_ = 0;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// An open file, closed when it goes out of scope. Reads and writes name their
// position, so several threads may read one file at once. A file that was
// written to must be closed with close() to learn whether that succeeded.
class file {
 public:
  file() = default;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  ~file();

  // An existing regular file, for reading. Anything else (missing, a folder,
  // a FIFO or a device) gives a closed file; opening never waits.
  static file open_for_reading(const std::string& path);
  // An existing regular file, for reading and writing in place; never creates
  // or truncates.
  static file open_for_patching(const std::string& path);
  // A new, empty file that did not exist before, for writing and reading
  // back: never opens an existing file or follows a link at `path`.
  static file create_new(const std::string& path);

  bool is_open() const;

  // Reads exactly `size` bytes at `offset`; false on an error or when the
  // file ends first.
  bool read_at(uint64_t offset, void* data, std::size_t size) const;
  // Reads up to `size` bytes at `offset` into `data`; the number read, which
  // is short only at the end of the file, or -1 on an error.
  int64_t read_some_at(uint64_t offset, void* data, std::size_t size) const;
  // Writes all `size` bytes at `offset`.
  bool write_at(uint64_t offset, const void* data, std::size_t size);
  // Writes all `size` bytes at the end of what this handle has appended.
  bool append(const void* data, std::size_t size);
  // Pushes the file's data to the disk.
  bool sync();
  // Has the system start writing [offset, offset + size) of the file's data
  // to the disk without waiting for it, so that a later sync() waits less.
  // Only a hint: sync() alone tells whether the data is there. False when
  // the system refused; where it has no such call, nothing happens.
  bool start_writeback(uint64_t offset, std::size_t size);
  // Closes the file; false if the system reports that it failed.
  bool close();

  bool length(uint64_t* length) const;

  // Bytes [offset, offset + size) of the file, mapped read-only; an empty
  // view where the system cannot map them (the caller then reads them).
  // They must lie inside the file.
  mapped_view map_for_reading(uint64_t offset, std::size_t size) const;

  // Waits until this process holds the exclusive lock of the file. The system
  // drops it when the file is closed or the process dies, so a killed run
  // never leaves a stale lock. Reading the file is not blocked; only the
  // lock is.
  bool lock_exclusive();
  // The same lock, shared: any number of holders at once, none while an
  // exclusive holder has it.
  bool lock_shared();
  // The exclusive lock without waiting: now held by this handle; held by
  // another handle (of this process or another); or the system keeps no
  // such locks for this file, so nothing can be told by them.
  enum class lock_attempt { locked, held_elsewhere, unsupported };
  lock_attempt try_lock_exclusive();
  // The shared lock without waiting, answered the same way.
  lock_attempt try_lock_shared();
  // A second handle of the same open file (closed if that fails): a lock
  // taken through either stays until both are closed.
  file duplicate() const;

  // The system's identity of the file (device and inode, or volume and file
  // id), the same for every name of one file, with its size and modification
  // time; compared only as base/file_identity.h says.
  using identity = file_identity;
  bool get_identity(identity* id) const;

  // What tells one state of the file's bytes from another: its identity,
  // with its size and last modification, and the last change of its status
  // (a write, a truncation, a time set back), counted as the modification
  // time is. Equal versions mean that the file was not changed in between,
  // unless the change fell in the same tick of the system's file clock as
  // the one before it.
  struct version {
    identity id;
    int64_t changed_seconds = 0;
    uint32_t changed_nanoseconds = 0;
    bool operator==(const version& other) const {
      return same_file_state(id, other.id) && changed_seconds == other.changed_seconds &&
             changed_nanoseconds == other.changed_nanoseconds;
    }
  };
  bool get_version(version* v) const;

  // Copies `length` bytes from `source` at `offset` to the end of what this
  // file has appended, in the kernel where the system offers it and it is
  // the faster way: only when `offset` and the end lie at the same place of
  // their memory pages (base/page_placement.h), as the kernel copies other
  // bytes slower than a copy through memory does. Returns the number of
  // bytes copied, less than `length` when the kernel stopped early, or -1
  // when it copied nothing; the caller copies the rest through memory.
  int64_t copy_from(const file& source, uint64_t offset, uint64_t length);
  // The same into [at, at + length) of this file instead of after what it
  // appended, which stays as it was: several threads may copy so into
  // ranges of their own at once.
  int64_t copy_from_to(const file& source, uint64_t offset, uint64_t length, uint64_t at);
  // The end of what this handle has appended: where the next append writes.
  uint64_t appended() const { return append_position_; }
  // Has the appends go on from `position`: for a new file whose first bytes
  // are written later, with write_at, once they are known.
  void append_from(uint64_t position) { append_position_ = position; }

 private:
  friend class folder;
  system_handle handle_ = no_system_handle;
  // Set once the kernel copy met a full disk: every later write fails alike.
  // Only a system with such a copy sets it.
  bool disk_full_ = false;
  uint64_t append_position_ = 0;
};

// A folder held open. Every name asked of it is looked up in this very
// folder, whatever is renamed, removed or replaced meanwhile along the path
// it was reached by, and nothing is reached through a link (on Windows a
// reparse point) at a name in it: a link there is no folder and no file to
// these calls, and is never followed. Names are single components: "", ".",
// "..", and names holding a separator are refused.
//
// The calls that change the folder go through the failure seam as the
// path-based ones below do, and are journaled under path() and the name.
class folder {
 public:
  folder() = default;
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  folder(folder&& other) noexcept;
  folder& operator=(folder&& other) noexcept;
  ~folder();

  // The folder `path` names, a folder's prefix as folder_prefix gives it
  // (empty: the current directory), links along it followed, as a folder a
  // user typed is used. Closed when it is no folder.
  static folder open_path(const std::string& path);
  // The folder `name` in this one; closed when it is none, or a link.
  folder open_folder(std::string_view name) const;

  bool is_open() const;
  // The path this was reached by, with a separator at its end (empty for
  // the current directory): for messages and the journal, never for access.
  const std::string& path() const { return path_; }
  bool get_identity(file::identity* id) const;

  // Makes the folder `name` here. True when a real folder (not a link to
  // one) is at `name` afterwards; `created` tells whether this call made it.
  bool make_folder(std::string_view name, bool* created) const;
  // Removes the empty folder `name`; false if it is not one or not empty.
  bool remove_folder(std::string_view name) const;

  // A new, empty file `name`, for writing and reading back; never an
  // existing file, never through a link.
  file create_file(std::string_view name) const;
  // An existing regular file `name`, for reading; never through a link.
  file open_for_reading(std::string_view name) const;
  // Renames `from` over `to`, both in this folder, in one step, so that a
  // reader sees either the old or the new file whole; with `durable` the
  // rename is made durable too, and on failure `renamed` (when given) tells
  // whether the rename was made.
  bool rename(std::string_view from, std::string_view to, bool durable,
              bool* renamed = nullptr) const;
  // The same, but only while nothing is at `to`: whatever stands there, of
  // any kind, stays, and the call fails.
  bool rename_to_free_name(std::string_view from, std::string_view to, bool durable,
                           bool* renamed = nullptr) const;
  // Removes the file (or the link) `name`.
  bool remove_file(std::string_view name) const;
  // Makes the names created, renamed or removed in this folder durable.
  bool sync() const;
  // The same from inside a signal handler: neither allocates nor takes a
  // lock (and does not ask the failure seam, which does). On Windows, whose
  // handler runs on a thread of its own, the plain call.
  bool remove_file_in_signal_handler(const char* name) const;

  // Identity of whatever is at `name` itself, a link not followed; false when
  // nothing is there or it cannot be told.
  bool identity_at(std::string_view name, file::identity* id) const;
  // Whether anything, of any kind, is at `name`.
  bool has(std::string_view name) const;
  // What is at `name` itself, a link not followed: nothing (or nothing that
  // can be told), a regular file, a folder, or anything else (a link, a
  // FIFO, a device).
  enum class kind { none, regular_file, folder, other };
  kind kind_at(std::string_view name) const;
  // The names in this folder, "." and ".." left out, in no particular order;
  // false if it cannot be read.
  bool list(std::vector<std::string>* names) const;
  // The names in this folder with what each is (as kind_at tells, never
  // none), as list() gives them; the kind comes with the listing where the
  // system gives it, so a folder of many files costs no call per name.
  struct item {
    std::string name;
    kind what = kind::other;
  };
  bool list_items(std::vector<item>* items) const;

 private:
  bool rename_checked(std::string_view from, std::string_view to, bool durable, bool replace,
                      bool* renamed) const;

  system_handle handle_ = no_system_handle;
  std::string path_;
};

// Whether `c` separates folders in a path typed on this system: '/', and on
// Windows also '\'.
bool is_path_separator(char c);

// A typed folder (empty: the current directory, never the root) as the
// prefix a relative path is appended to: with the separator it uses ('\' on
// Windows when it holds one, '/' otherwise) unless it ends in one. On Windows
// a drive-relative folder ("Y:", "Y:sub"), which means the current folder of
// that drive, is made full ("Y:\work\sub\"); the "\\?\" and "\\.\" forms
// are kept as typed.
std::string folder_prefix(std::string typed);

// Hands everything `path` gives until it ends to `take`, piece by piece, in
// order, whatever it is: a regular file, a FIFO, a device or "/dev/stdin"
// (which may wait for a writer). False on an error, or when `path` is a
// folder; last_error_text() tells why. A `take` that returns false stops the
// reading there, and the call is false; the reason is then the taker's. The
// memory taken does not grow with the input.
using piece_taker = std::function<bool(std::string_view piece)>;
bool read_to_end(const std::string& path, const piece_taker& take);

// The same for standard input, taken as bytes (on Windows in binary mode, so
// that neither "\r\n" nor a Ctrl-Z is treated as text).
bool read_standard_input_to_end(const piece_taker& take);

// Removes a file; false if it could not be removed.
bool remove_file(const std::string& path);

// Creates one directory. True when `path` is a directory afterwards, whether
// it was made now or existed before (a link to a directory does not count);
// `created` tells which.
bool make_directory(const std::string& path, bool* created = nullptr);

// Removes an empty directory; false if it is not one or not empty.
bool remove_directory(const std::string& path);

// Identity of the directory `path`; false if it is not one.
bool directory_identity(const std::string& path, file::identity* id);

// Identity of whatever is at `path` itself (a link is not followed: the link
// is what a rename over `path` would replace); false when nothing is there
// or it cannot be told.
bool identity_at(const std::string& path, file::identity* id);

// Identity of the file `path` names, after links; false when there is none.
bool linked_file_identity(const std::string& path, file::identity* id);

// Leaves SIGINT and SIGTERM to the process's other threads (POSIX; nothing
// on Windows, where a handler thread of its own takes them).
void block_interrupts_in_this_thread();

// True when something, of any kind, is at `path`.
bool path_exists(const std::string& path);

// Whether `path`, after links, names a regular file now. A FIFO must be
// opened once only, since the writer that an open lets in may be gone by the
// next: a caller asks this before it tries a file as a regular one.
bool names_regular_file(const std::string& path);

// The system's message for the last error of a call here.
std::string last_error_text();

// A number that differs between runs at the same moment and over time, for
// names of the run's own temporary files.
uint64_t run_unique_number();

// Hands the memory the process has freed back to the system, where its
// allocator keeps freed memory for later (glibc); nothing elsewhere.
void return_freed_memory();

// Whether names that differ only in case name the same file here.
bool names_ignore_case();

// The key by which this system tells names apart when case is ignored: on
// Windows every letter upper-cased as its file system does ("\xC3\xA4"
// and "\xC3\x84" are one name there), elsewhere ASCII letters only.
std::string case_folded_name(std::string_view name);

// Whether this system's names must be UTF-8 text (Windows, whose names are
// UTF-16); elsewhere any bytes but '/' and NUL make a name.
bool names_must_be_utf8();

// Sets up standard output so that a console shows UTF-8 text as written
// (Windows); nothing elsewhere.
void prepare_console_output();

// Writes UTF-8 text to `stream`, stdout or stderr, after what was printed
// there before it. On Windows a console gets it as UTF-16 (WriteConsoleW),
// so that no code-page conversion of the C runtime touches the names in it;
// files and pipes get the bytes. False, with errno set, when it could not be
// written whole; a pipe whose reader has gone is EPIPE on every system
// (Windows' C runtime gives ERROR_NO_DATA as EINVAL).
bool write_standard_stream(std::FILE* stream, std::string_view text);

// Flushes standard output; false, with errno set as write_standard_stream
// sets it, when what it held could not be written.
bool flush_standard_output();

// Makes standard input, or standard output, carry bytes unchanged: on
// Windows it would otherwise translate line breaks; nothing elsewhere.
void use_binary_standard_input();
void use_binary_standard_output();

// UTF-16 text from the system, such as a command-line argument, as UTF-8.
// Only Windows hands text over as UTF-16, and only its platform file
// defines this.
std::string utf8_text(const wchar_t* wide);

// True when `component`, one '/'-free piece of a relative path, has a meaning
// to this system's file layer other than a plain name in the current folder:
// on Windows a drive or stream form ("C:x"), a trailing '.' or ' ', one of
// the characters < > " | ? * or a control character, text that is not UTF-8,
// or a reserved device name such as "CON", "nul.txt" or "COM\xC2\xB9".
// Always false elsewhere, where those are ordinary names.
bool is_special_name_component(std::string_view component);

// --- The descriptor limit ---

// How many files this process may have open at once: the soft
// RLIMIT_NOFILE on POSIX, a fixed generous number on Windows.
std::size_t open_file_limit();

// Raises the number of files this process may have open to `wanted` where
// it is lower and the system lets it (the soft RLIMIT_NOFILE, up to the
// hard one, on POSIX; nothing on Windows, which has no such limit); the
// number after it.
std::size_t raise_open_file_limit(std::size_t wanted);

// Whether the last failed open failed because the process or the system has
// no file descriptor (handle) to spare, rather than because of the file.
bool last_open_lacked_descriptors();

// --- Terminals, signals, threads and the current folder ---

// Opens the null device on each of the standard descriptors 0, 1 and 2
// that is closed, so that no file the run opens later takes its number and
// is read as standard input or written as standard output or error; reading
// or writing them still fails as on a closed descriptor. To be called first,
// before anything is opened; false when one of them could not be filled. On
// Windows, whose files never take the standard handles' places, it only
// notes whether standard input is missing.
bool open_closed_standard_descriptors();
// Whether standard input was closed (missing) when
// open_closed_standard_descriptors ran: what it reads then is not an input
// that anyone gave the run.
bool standard_input_was_closed();

// Whether descriptor `descriptor` (0, 1 or 2) is a terminal or console.
bool is_terminal(int descriptor);

// Makes `path` the current directory; false, with nothing changed, if it is
// not a folder that can be entered.
bool enter_directory(const std::string& path);

// The POSIX signals that would end a run where a failed call is wanted
// instead; Windows has neither, and ignoring them there does nothing.
enum class system_signal { file_size_limit, broken_pipe };
void ignore_system_signal(system_signal which);

// Has `handler` take the signals that end a run without a word, leaving its
// temporary files behind: SIGINT and SIGTERM, and where the system has them
// SIGPIPE (the reader of the output went away: a reading run then ends as
// quietly as before, without its half-written files) and SIGBUS (a file
// the run maps, such as the entry table, cut short under it by another
// program).
void catch_ending_signals(void (*handler)(int));

// A thread the system started; only start_system_thread makes one.
struct system_thread;
// Runs `body(argument)` on a new thread; nullptr if the system refuses it
// (a process limit, no memory for its stack). Never throws.
system_thread* start_system_thread(void (*body)(void*), void* argument);
// Waits for `thread` to end and frees it.
void join_system_thread(system_thread* thread);

}  // namespace vkz

#endif  // VKZ_BASE_PLATFORM_H_
