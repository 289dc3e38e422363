// The platform calls on POSIX systems (Linux, macOS, the BSDs).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/ascii.h"
#include "base/failure_seam.h"
#include "base/page_placement.h"
#include "base/platform.h"
#include "base/platform_internal.h"

namespace vkz {
namespace internal {

// Carries out the platform calls with POSIX functions. A call that changes something usually asks
// fails() first, then the system, and tells journal() what was done. Failures come back as false,
// -1 or a closed file, and the reason stays in errno, where last_error_text() and
// last_open_lacked_descriptors() look for it, so they must be asked before another call changes
// it. Copying shares append_position_ and disk_full_ with the plain writes: copy_from moves what
// the kernel will take, and append() goes on from the same end.
bool fails(file_operation operation) {
  if (!injected_failure(operation)) return false;
  errno = EIO;
  return true;
}

uint64_t process_number() { return static_cast<uint64_t>(::getpid()); }

}  // namespace internal

using internal::fails;
using internal::journal;
using internal::journaled;
using internal::journaled_folder;
using internal::max_transfer;

namespace {

// The descriptor a file or folder holds.
int fd(system_handle handle) { return static_cast<int>(handle); }

file::identity identity_of(const struct stat& status) {
  file::identity id;
  id.device = static_cast<uint64_t>(status.st_dev);
  id.number = static_cast<uint64_t>(status.st_ino);
  id.size = static_cast<uint64_t>(status.st_size);
#ifdef __APPLE__
  id.modified_seconds = static_cast<int64_t>(status.st_mtimespec.tv_sec);
  id.modified_nanoseconds = static_cast<uint32_t>(status.st_mtimespec.tv_nsec);
#else
  id.modified_seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  id.modified_nanoseconds = static_cast<uint32_t>(status.st_mtim.tv_nsec);
#endif
  return id;
}

// The errno of a file that is not regular, as open_regular refuses it.
int not_regular_error(const struct stat& status) {
  return static_cast<int>(S_ISDIR(status.st_mode) ? internal::is_a_folder_error
                                                  : internal::not_a_regular_file_error);
}

// `descriptor`, opened with O_NONBLOCK so that a FIFO is never waited on,
// when it is a regular file, made to wait as files do again; otherwise it is
// closed and -1 returned, errno saying what it is (or why it cannot be told).
int regular_or_closed(int descriptor) {
  if (descriptor < 0) return -1;
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    const int reason = errno;
    ::close(descriptor);
    errno = reason;
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    errno = not_regular_error(status);
    return -1;
  }
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

int open_regular(const std::string& path, int flags) {
  // What is known not to be a regular file is not opened at all: opening a
  // FIFO, even without waiting, lets its writer go on, and what it writes
  // is lost when the FIFO is closed again.
  struct stat status;
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    errno = not_regular_error(status);
    return -1;
  }
  // O_NONBLOCK so that a FIFO put there since is never waited on; it is
  // refused below.
  return regular_or_closed(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
}

}  // namespace

file::file(file&& other) noexcept
    : handle_(other.handle_),
      disk_full_(other.disk_full_),
      append_position_(other.append_position_) {
  other.handle_ = no_system_handle;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_system_handle) ::close(fd(handle_));
    handle_ = other.handle_;
    append_position_ = other.append_position_;
    disk_full_ = other.disk_full_;
    other.handle_ = no_system_handle;
  }
  return *this;
}

file::~file() {
  if (handle_ != no_system_handle) ::close(fd(handle_));
}

file file::open_for_reading(const std::string& path) {
  file opened;
  opened.handle_ = open_regular(path, O_RDONLY);
  return opened;
}

file file::open_for_patching(const std::string& path) {
  file opened;
  if (fails(file_operation::open_for_writing)) return opened;
  opened.handle_ = open_regular(path, O_RDWR);
  if (opened.is_open()) {
    journal(file_change::kind::open, fd(opened.handle_), path);
  }
  return opened;
}

file file::create_new(const std::string& path) {
  file created;
  if (fails(file_operation::open_for_writing)) return created;
  // O_EXCL with O_CREAT never follows a link at `path`: it fails instead.
  created.handle_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (created.is_open()) {
    journal(file_change::kind::create, fd(created.handle_), path);
  }
  return created;
}

bool file::is_open() const { return handle_ != no_system_handle; }

int64_t file::read_some_at(uint64_t offset, void* data, std::size_t size) const {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd(handle_), out + done, std::min(size - done, max_transfer),
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool file::write_at(uint64_t offset, const void* data, std::size_t size) {
  if (size == 0) return true;
  if (disk_full_) {
    errno = ENOSPC;
    return false;
  }
  if (fails(file_operation::write)) return false;
  const auto* in = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  bool written = true;
  while (done < size) {
    const ssize_t put = ::pwrite(fd(handle_), in + done, std::min(size - done, max_transfer),
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    journal(file_change::kind::write, fd(handle_), {}, {}, offset + done, in + done,
            static_cast<std::size_t>(put));
    done += static_cast<std::size_t>(put);
  }
  return written;
}

bool file::start_writeback(uint64_t offset, std::size_t size) {
  if (fails(file_operation::start_writeback)) return false;
#ifdef __linux__
  return ::sync_file_range(fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                           SYNC_FILE_RANGE_WRITE) == 0;
#else
  static_cast<void>(offset);
  static_cast<void>(size);
  return true;
#endif
}

bool file::sync() {
  if (fails(file_operation::sync)) return false;
  return journaled(::fsync(fd(handle_)) == 0, file_change::kind::sync, fd(handle_));
}

bool file::close() {
  if (handle_ == no_system_handle) return false;
  const bool injected = fails(file_operation::close);
  // Journaled before the call: once closed, the number may name another
  // file, opened by another thread, before this record could be made.
  journal(file_change::kind::close, fd(handle_));
  const bool closed = ::close(fd(handle_)) == 0;
  handle_ = no_system_handle;
  return closed && !injected;
}

bool file::length(uint64_t* length) const {
  struct stat status;
  if (::fstat(fd(handle_), &status) != 0 || status.st_size < 0) return false;
  *length = static_cast<uint64_t>(status.st_size);
  return true;
}

void mapped_view::release() {
  // munmap needs the page boundary and the full length, not data_, which may lie inside the first
  // page.
  if (base_ != nullptr) ::munmap(base_, base_size_);
  base_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

mapped_view file::map_for_reading(uint64_t offset, std::size_t size) const {
  mapped_view view;
  static const long page_size = ::sysconf(_SC_PAGESIZE);
  if (size == 0 || page_size <= 0) return view;
  const uint64_t start = offset - offset % static_cast<uint64_t>(page_size);
  const auto lead = static_cast<std::size_t>(offset - start);
  if (size > SIZE_MAX - lead) return view;
  // Its pages come in as they are touched (the system maps the cached pages
  // around each fault): measured faster than setting them all up at once.
  void* base =
      ::mmap(nullptr, lead + size, PROT_READ, MAP_PRIVATE, fd(handle_), static_cast<off_t>(start));
  if (base == MAP_FAILED) return view;
  view.base_ = base;
  view.base_size_ = lead + size;
  view.data_ = static_cast<const unsigned char*>(base) + lead;
  view.size_ = size;
  return view;
}

namespace {

// flock, not fcntl: an fcntl lock is dropped when any descriptor of the file
// in this process closes, and the reader opens the same file.
bool flock_waiting(int descriptor, int operation) {
  // A signal can interrupt the wait; it then starts again.
  while (::flock(descriptor, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool file::lock_exclusive() { return flock_waiting(fd(handle_), LOCK_EX); }

bool file::lock_shared() { return flock_waiting(fd(handle_), LOCK_SH); }

bool file::get_identity(identity* id) const {
  struct stat status;
  if (::fstat(fd(handle_), &status) != 0) return false;
  *id = identity_of(status);
  return true;
}

bool file::get_version(version* v) const {
  struct stat status;
  if (::fstat(fd(handle_), &status) != 0 || status.st_size < 0) return false;
#ifdef __APPLE__
  const struct timespec& changed = status.st_ctimespec;
#else
  const struct timespec& changed = status.st_ctim;
#endif
  v->id = identity_of(status);
  v->changed_seconds = static_cast<int64_t>(changed.tv_sec);
  v->changed_nanoseconds = static_cast<uint32_t>(changed.tv_nsec);
  return true;
}

namespace {

#ifdef __linux__
// Copies up to `length` bytes at `offset` of `from` to `*at` of `to` in the
// kernel, moving `*at` on; the number copied, or -1 when nothing was. A full
// disk sets `*disk_full`.
int64_t kernel_copy(int from, uint64_t offset, uint64_t length, int to, uint64_t* at,
                    bool* disk_full) {
  uint64_t done = 0;
  while (done < length) {
    auto source_position = static_cast<off64_t>(offset + done);
    auto target_position = static_cast<off64_t>(*at);
    const ssize_t copied = ::copy_file_range(
        from, &source_position, to, &target_position,
        static_cast<std::size_t>(std::min<uint64_t>(length - done, max_transfer)), 0);
    if (copied < 0 && errno == EINTR) continue;
    // A full disk stays full: the caller's copy through memory fails as well.
    if (copied < 0 && (errno == ENOSPC || errno == EDQUOT)) *disk_full = true;
    // Refused for these files (another file system, an old kernel) or
    // failed: the caller copies the rest through memory, which reports a
    // real write failure as such.
    if (copied < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (copied == 0) break;
    done += static_cast<uint64_t>(copied);
    *at += static_cast<uint64_t>(copied);
  }
  return static_cast<int64_t>(done);
}
#endif

}  // namespace

int64_t file::copy_from(const file& source, uint64_t offset, uint64_t length) {
#ifdef __linux__
  if (fails(file_operation::write)) {
    // An injected failure here is a full disk, as the kernel would report it.
    errno = ENOSPC;
    disk_full_ = true;
    return -1;
  }
  // A journal sees only the bytes that pass through write_at.
  if (journaling_changes()) return -1;
  if ((offset - append_position_) % memory_page_size != 0) return -1;
  return kernel_copy(fd(source.handle_), offset, length, fd(handle_), &append_position_,
                     &disk_full_);
#else
  (void)source;
  (void)offset;
  (void)length;
  return -1;
#endif
}

int64_t file::copy_from_to(const file& source, uint64_t offset, uint64_t length, uint64_t at) {
#ifdef __linux__
  if (fails(file_operation::write)) {
    errno = ENOSPC;
    return -1;
  }
  if (journaling_changes()) return -1;
  if ((offset - at) % memory_page_size != 0) return -1;
  // A full disk is told by the caller's copy through memory, which fails
  // alike: a flag of the file's would be shared with the other threads.
  bool disk_full = false;
  return kernel_copy(fd(source.handle_), offset, length, fd(handle_), &at, &disk_full);
#else
  (void)source;
  (void)offset;
  (void)length;
  (void)at;
  return -1;
#endif
}

std::string folder_prefix(std::string typed) {
  // "out" becomes "out/", while "out/" and "" stay as they are.
  if (!typed.empty() && typed.back() != '/') typed.push_back('/');
  return typed;
}

bool is_path_separator(char c) { return c == '/'; }

bool remove_file(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return journaled(::unlink(path.c_str()) == 0, file_change::kind::remove, -1, path);
}

bool make_directory(const std::string& path, bool* created) {
  if (created != nullptr) *created = false;
  if (fails(file_operation::make_directory)) return false;
  if (journaled(::mkdir(path.c_str(), 0777) == 0, file_change::kind::make_directory, -1, path)) {
    if (created != nullptr) *created = true;
    return true;
  }
  if (errno != EEXIST) return false;
  // A link to a folder is not the folder: writing below it would leave the
  // output tree.
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool remove_directory(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return journaled(::rmdir(path.c_str()) == 0, file_change::kind::remove, -1, path);
}

bool directory_identity(const std::string& path, file::identity* id) {
  struct stat status;
  // stat follows links, so a link to a folder is accepted here, which make_directory refuses.
  if (::stat(path.empty() ? "." : path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return false;
  }
  *id = identity_of(status);
  return true;
}


bool identity_at(const std::string& path, file::identity* id) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  *id = identity_of(status);
  return true;
}

bool linked_file_identity(const std::string& path, file::identity* id) {
  struct stat status;
  // The kind is not checked: a folder's identity is given as well.
  if (::stat(path.c_str(), &status) != 0) return false;
  *id = identity_of(status);
  return true;
}

void block_interrupts_in_this_thread() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  // Threads started later from this one inherit the blocked signals.
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

bool path_exists(const std::string& path) {
  struct stat status;
  // A link whose target is missing counts as present. Any failure, such as a folder that may not
  // be searched, reads as absent.
  return ::lstat(path.c_str(), &status) == 0;
}

bool names_regular_file(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

bool read_descriptor_to_end(int descriptor, const piece_taker& take) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!take(std::string_view(chunk, static_cast<std::size_t>(got)))) return false;
  }
}

}  // namespace

bool read_to_end(const std::string& path, const piece_taker& take) {
  // Without O_NONBLOCK, unlike open_regular, so that opening a FIFO waits for its writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status;
  bool read_whole = fstat(descriptor, &status) == 0;
  // A folder can be opened for reading, so it has to be refused here.
  if (read_whole && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    read_whole = false;
  }
  read_whole = read_whole && read_descriptor_to_end(descriptor, take);
  // close() may change errno, which has to tell the caller why reading failed.
  const int reason = errno;
  ::close(descriptor);
  errno = reason;
  return read_whole;
}

bool read_standard_input_to_end(const piece_taker& take) {
  // Reads the descriptor directly, so bytes that stdio has already buffered from stdin are not
  // seen.
  return read_descriptor_to_end(0, take);
}

std::string last_error_text() {
  const char* own = internal::own_error_text(static_cast<unsigned long>(errno));
  return own != nullptr ? own : std::strerror(errno);
}

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool names_ignore_case() { return false; }

bool names_must_be_utf8() { return false; }

std::string case_folded_name(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), ascii_upper);
  return folded;
}

void prepare_console_output() {}

bool write_standard_stream(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool flush_standard_output() { return std::fflush(stdout) == 0; }

void use_binary_standard_input() {}

void use_binary_standard_output() {}


bool is_special_name_component(std::string_view /*component*/) { return false; }

// --- Stale temporary files and the descriptor limit ---

namespace {

file::lock_attempt try_flock(int descriptor, int operation) {
  while (::flock(descriptor, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Only EWOULDBLOCK shows that someone else holds the lock; other errors say nothing about a
    // holder.
    return errno == EWOULDBLOCK ? file::lock_attempt::held_elsewhere
                                : file::lock_attempt::unsupported;
  }
  return file::lock_attempt::locked;
}

}  // namespace

file::lock_attempt file::try_lock_exclusive() { return try_flock(fd(handle_), LOCK_EX); }

file::lock_attempt file::try_lock_shared() { return try_flock(fd(handle_), LOCK_SH); }

file file::duplicate() const {
  file copy;
  copy.handle_ = ::fcntl(fd(handle_), F_DUPFD_CLOEXEC, 0);
  return copy;
}

std::size_t open_file_limit() {
  struct rlimit limit;
  // An unlimited or unknown limit is given as 65536.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t raise_open_file_limit(std::size_t wanted) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= wanted) {
    return open_file_limit();
  }
  const rlim_t room = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                      : std::min<rlim_t>(limit.rlim_max, wanted);
  if (room > limit.rlim_cur) {
    limit.rlim_cur = room;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return open_file_limit();
}

bool last_open_lacked_descriptors() { return errno == EMFILE || errno == ENFILE; }

namespace {

bool input_was_closed = false;

}  // namespace

bool open_closed_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (descriptor == 0) input_was_closed = true;
    // Opened the other way round, so that what the run reads or writes
    // there still fails as on a closed descriptor ("write error"). The
    // lowest free number is taken: this one, as those below are open.
    // Without the null device the root folder keeps the place.
    int opened = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
    if (opened < 0) return false;
    if (opened != descriptor) {
      const bool moved = ::dup2(opened, descriptor) == descriptor;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

bool standard_input_was_closed() { return input_was_closed; }

bool is_terminal(int descriptor) { return isatty(descriptor) != 0; }

bool enter_directory(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::chdir(path.c_str()) == 0;
}

void ignore_system_signal(system_signal which) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With the signal ignored, the write itself fails, with EPIPE or EFBIG. This holds for the whole
  // process.
  sigaction(which == system_signal::broken_pipe ? SIGPIPE : SIGXFSZ, &ignore, nullptr);
}

void catch_ending_signals(void (*handler)(int)) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGPIPE, SIGBUS}) {
    std::signal(signal_number, handler);
  }
}

// Shared by the starter and the new thread, which reads `body` and `argument` from it, so it must
// live until the thread is joined.
struct system_thread {
  pthread_t handle{};
  void (*body)(void*) = nullptr;
  void* argument = nullptr;
};

namespace {

// Gives `body` the signature pthread_create asks for. An exception leaving `body` would end the
// process.
void* run_system_thread(void* thread) {
  const system_thread* started = static_cast<system_thread*>(thread);
  started->body(started->argument);
  return nullptr;
}

}  // namespace

system_thread* start_system_thread(void (*body)(void*), void* argument) {
  auto* thread = new (std::nothrow) system_thread;
  if (thread == nullptr) return nullptr;
  // Filled in before pthread_create, because the new thread may read them at once.
  thread->body = body;
  thread->argument = argument;
  if (pthread_create(&thread->handle, nullptr, run_system_thread, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_system_thread(system_thread* thread) {
  // Freed only after the thread has ended. `thread` must not be null and must not be used again
  // afterwards.
  pthread_join(thread->handle, nullptr);
  delete thread;
}

// --- Folders held open ---

namespace {

// A single component that names something in a folder.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

folder::folder(folder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = no_system_handle;
}

folder& folder::operator=(folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_system_handle) ::close(fd(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = no_system_handle;
  }
  return *this;
}

folder::~folder() {
  if (handle_ != no_system_handle) ::close(fd(handle_));
}

folder folder::open_path(const std::string& path) {
  folder opened;
  opened.handle_ =
      ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  opened.path_ = path;
  return opened;
}

folder folder::open_folder(std::string_view name) const {
  folder child;
  if (!is_plain_name(name)) return child;
  const std::string text(name);
  child.handle_ =
      ::openat(fd(handle_), text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  child.path_ = path_ + text + '/';
  return child;
}

bool folder::is_open() const { return handle_ != no_system_handle; }

bool folder::get_identity(file::identity* id) const {
  struct stat status;
  if (::fstat(fd(handle_), &status) != 0) return false;
  *id = identity_of(status);
  return true;
}

bool folder::make_folder(std::string_view name, bool* created) const {
  if (created != nullptr) *created = false;
  if (!is_plain_name(name)) return false;
  if (fails(file_operation::make_directory)) return false;
  const std::string text(name);
  if (journaled(::mkdirat(fd(handle_), text.c_str(), 0777) == 0,
                file_change::kind::make_directory, -1, path_ + text)) {
    if (created != nullptr) *created = true;
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat status;
  return ::fstatat(fd(handle_), text.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

bool folder::remove_folder(std::string_view name) const {
  if (!is_plain_name(name)) return false;
  if (fails(file_operation::remove)) return false;
  const std::string text(name);
  return journaled(::unlinkat(fd(handle_), text.c_str(), AT_REMOVEDIR) == 0,
                   file_change::kind::remove, -1, path_ + text);
}

file folder::create_file(std::string_view name) const {
  file created;
  if (!is_plain_name(name)) return created;
  if (fails(file_operation::open_for_writing)) return created;
  const std::string text(name);
  // O_EXCL with O_CREAT never follows a link at `name`: it fails instead.
  created.handle_ = ::openat(fd(handle_), text.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (created.is_open()) {
    journal(file_change::kind::create, fd(created.handle_), path_ + text);
  }
  return created;
}

file folder::open_for_reading(std::string_view name) const {
  file opened;
  if (!is_plain_name(name)) return opened;
  const std::string text(name);
  opened.handle_ = regular_or_closed(
      ::openat(fd(handle_), text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return opened;
}

namespace {

// Renames `from` to `to` in the folder `in`; with `replace` false, never
// over anything at `to`. Where the system has no such rename (Linux before
// 3.15, or a file system without it, other systems), the name is looked at
// right before a plain rename: only a file made at that very moment could
// be replaced.
bool rename_in(int in, const std::string& from, const std::string& to, bool replace) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (!replace) {
    if (::renameat2(in, from.c_str(), in, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
#endif
  if (!replace) {
    struct stat status;
    if (::fstatat(in, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
  }
  return ::renameat(in, from.c_str(), in, to.c_str()) == 0;
}

}  // namespace

bool folder::rename(std::string_view from, std::string_view to, bool durable,
                    bool* renamed) const {
  return rename_checked(from, to, durable, true, renamed);
}

bool folder::rename_to_free_name(std::string_view from, std::string_view to, bool durable,
                                 bool* renamed) const {
  return rename_checked(from, to, durable, false, renamed);
}

bool folder::rename_checked(std::string_view from, std::string_view to, bool durable,
                            bool replace, bool* renamed) const {
  if (renamed != nullptr) *renamed = false;
  if (!is_plain_name(from) || !is_plain_name(to)) return false;
  if (fails(file_operation::rename)) return false;
  const std::string old_name(from);
  const std::string new_name(to);
  if (!journaled(rename_in(fd(handle_), old_name, new_name, replace), file_change::kind::rename,
                 -1, path_ + old_name, path_ + new_name)) {
    return false;
  }
  if (renamed != nullptr) *renamed = true;
  if (!durable) return true;
  // The rename lives in the folder; flush it too, or a crash may undo it.
  return !fails(file_operation::sync) &&
         journaled(::fsync(fd(handle_)) == 0, file_change::kind::sync_folder, -1,
                   journaled_folder(path_));
}

bool folder::sync() const {
  return !fails(file_operation::sync) &&
         journaled(::fsync(fd(handle_)) == 0, file_change::kind::sync_folder, -1,
                   journaled_folder(path_));
}

bool folder::remove_file(std::string_view name) const {
  if (!is_plain_name(name)) return false;
  if (fails(file_operation::remove)) return false;
  const std::string text(name);
  return journaled(::unlinkat(fd(handle_), text.c_str(), 0) == 0, file_change::kind::remove, -1,
                   path_ + text);
}

bool folder::remove_file_in_signal_handler(const char* name) const {
  // unlinkat is async-signal-safe; the failure seam, which takes a lock, is not.
  return ::unlinkat(fd(handle_), name, 0) == 0;
}

bool folder::identity_at(std::string_view name, file::identity* id) const {
  if (!is_plain_name(name)) return false;
  struct stat status;
  if (::fstatat(fd(handle_), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  *id = identity_of(status);
  return true;
}

folder::kind folder::kind_at(std::string_view name) const {
  if (!is_plain_name(name)) return kind::none;
  struct stat status;
  if (::fstatat(fd(handle_), std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return kind::none;
  }
  if (S_ISREG(status.st_mode)) return kind::regular_file;
  return S_ISDIR(status.st_mode) ? kind::folder : kind::other;
}

bool folder::has(std::string_view name) const {
  file::identity ignored;
  return identity_at(name, &ignored);
}

namespace {

// What `entry` of the folder `in` is, a link not followed: from the listing
// where the file system tells, else asked of it.
folder::kind kind_of(const folder& in, const struct dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return folder::kind::regular_file;
    case DT_DIR: return folder::kind::folder;
    case DT_UNKNOWN: break;
    default: return folder::kind::other;
  }
  const folder::kind asked = in.kind_at(entry.d_name);
  return asked == folder::kind::none ? folder::kind::other : asked;
}

// Calls take(entry) for every entry of the folder `in` but "." and "..";
// false if it cannot be read whole.
template <typename taker>
bool list_entries(int in, taker&& take) {
  // A descriptor of its own: one shared with this folder's would share the
  // position in the listing too.
  const int descriptor = ::openat(in, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    ::close(descriptor);
    return false;
  }
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") take(*entry);
    errno = 0;
  }
  const bool complete = errno == 0;
  ::closedir(listing);
  return complete;
}

}  // namespace

bool folder::list(std::vector<std::string>* names) const {
  return list_entries(fd(handle_),
                      [&](const struct dirent& entry) { names->emplace_back(entry.d_name); });
}

bool folder::list_items(std::vector<item>* items) const {
  return list_entries(fd(handle_), [&](const struct dirent& entry) {
    items->push_back(item{entry.d_name, kind_of(*this, entry)});
  });
}

}  // namespace vkz
