#include "base/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#include "base/ascii.h"
#include "base/failure_seam.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

// Asks the failure seam; an injected failure looks like an I/O error.
bool fails(file_operation operation) {
  if (!injected_failure(operation)) return false;
#ifdef _WIN32
  SetLastError(ERROR_WRITE_FAULT);
#endif
  errno = EIO;
  return true;
}

// The most bytes one system call is asked to move.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

}  // namespace

#ifdef _WIN32

namespace {

std::wstring wide_text(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

// Paths are given to the system as UTF-16; a long one goes in the "\\?\"
// form, which lifts the classic limit of 260 characters.
constexpr std::size_t classic_path_limit = 240;

std::wstring wide_path(const std::string& path) {
  std::wstring wide = wide_text(path);
  if (wide.size() < classic_path_limit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return wide;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return wide;
  full.resize(written);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE open_handle(const std::string& path, DWORD access, DWORD disposition) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = CreateFileW(wide.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

file::identity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  file::identity id;
  id.device = information.dwVolumeSerialNumber;
  id.number = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
              information.nFileIndexLow;
  return id;
}

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

file::file(file&& other) noexcept
    : handle_(other.handle_), append_position_(other.append_position_) {
  other.handle_ = nullptr;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = other.handle_;
    append_position_ = other.append_position_;
    other.handle_ = nullptr;
  }
  return *this;
}

file::~file() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

file file::open_for_reading(const std::string& path) {
  return open_windows_file(path, GENERIC_READ, OPEN_EXISTING);
}

file file::open_for_patching(const std::string& path) {
  if (fails(file_operation::open_for_writing)) return file();
  return open_windows_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}

file file::create_new(const std::string& path) {
  if (fails(file_operation::open_for_writing)) return file();
  // CREATE_NEW never opens an existing file or follows a link at `path`.
  return open_windows_file(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

file file::open_windows_file(const std::string& path, unsigned long access,
                             unsigned long disposition) {
  file opened;
  HANDLE handle = open_handle(path, access, disposition);
  if (handle != INVALID_HANDLE_VALUE) opened.handle_ = handle;
  return opened;
}

bool file::is_open() const { return handle_ != nullptr; }

int64_t file::read_some_at(uint64_t offset, void* data, std::size_t size) const {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED position = at_offset(offset + done);
    const DWORD ask = static_cast<DWORD>(std::min(size - done, max_transfer));
    DWORD got = 0;
    if (!ReadFile(handle_, out + done, ask, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool file::write_at(uint64_t offset, const void* data, std::size_t size) {
  if (size == 0) return true;
  if (fails(file_operation::write)) return false;
  const auto* in = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    OVERLAPPED position = at_offset(offset + done);
    const DWORD ask = static_cast<DWORD>(std::min(size - done, max_transfer));
    DWORD put = 0;
    if (!WriteFile(handle_, in + done, ask, &put, &position) || put == 0) return false;
    done += put;
  }
  return true;
}

bool file::sync() {
  if (fails(file_operation::sync)) return false;
  return FlushFileBuffers(handle_) != 0;
}

bool file::close() {
  if (handle_ == nullptr) return false;
  const bool injected = fails(file_operation::close);
  const bool closed = CloseHandle(handle_) != 0;
  handle_ = nullptr;
  return closed && !injected;
}

bool file::length(uint64_t* length) const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0) return false;
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

namespace {

// A byte far beyond any real data: Windows locks are mandatory, and a lock on
// the data itself would stop readers.
bool lock_far_byte(HANDLE handle, DWORD flags) {
  OVERLAPPED position = at_offset(UINT64_C(0x7FFFFFFF00000000));
  return LockFileEx(handle, flags, 0, 1, 0, &position) != 0;
}

}  // namespace

bool file::lock_exclusive() { return lock_far_byte(handle_, LOCKFILE_EXCLUSIVE_LOCK); }

bool file::lock_shared() { return lock_far_byte(handle_, 0); }

bool file::get_identity(identity* id) const {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle_, &information)) return false;
  *id = identity_of(information);
  return true;
}

int64_t file::copy_from(const file& /*source*/, uint64_t /*offset*/, uint64_t /*length*/) {
  return -1;
}

bool replace_file(const std::string& from, const std::string& to, bool* renamed) {
  // One call renames and flushes: a failure leaves the old name in place.
  if (renamed != nullptr) *renamed = false;
  if (fails(file_operation::rename)) return false;
  return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool rename_file(const std::string& from, const std::string& to) {
  if (fails(file_operation::rename)) return false;
  return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool remove_file(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return DeleteFileW(wide_path(path).c_str()) != 0;
}

bool make_directory(const std::string& path, bool* created) {
  if (created != nullptr) *created = false;
  if (fails(file_operation::make_directory)) return false;
  const std::wstring wide = wide_path(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) {
    if (created != nullptr) *created = true;
    return true;
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool remove_directory(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return RemoveDirectoryW(wide_path(path).c_str()) != 0;
}

bool directory_identity(const std::string& path, file::identity* id) {
  HANDLE handle = CreateFileW(wide_path(path.empty() ? std::string(".") : path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0 &&
                     (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(handle);
  if (!known) return false;
  *id = identity_of(information);
  return true;
}

namespace {

bool identity_of_path(const std::string& path, DWORD flags, file::identity* id) {
  HANDLE handle = CreateFileW(wide_path(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (known) *id = identity_of(information);
  return known;
}

}  // namespace

bool identity_at(const std::string& path, file::identity* id) {
  return identity_of_path(path, FILE_FLAG_OPEN_REPARSE_POINT, id);
}

bool linked_file_identity(const std::string& path, file::identity* id) {
  return identity_of_path(path, 0, id);
}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_link(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

uint64_t run_unique_number() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  static const uint64_t process = static_cast<uint64_t>(_getpid()) << 32;
  return process ^ static_cast<uint64_t>(now) ^ (++counter * UINT64_C(0x9E3779B97F4A7C15));
}

bool names_ignore_case() { return true; }

std::string utf8_text(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string text(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

void prepare_console_output() {
  // A console then shows UTF-8 names as typed; files and pipes get the
  // bytes as they are.
  SetConsoleOutputCP(CP_UTF8);
}

// --- Stale temporary files and the descriptor limit ---

file::lock_attempt file::try_lock_exclusive() {
  OVERLAPPED position = at_offset(UINT64_C(0x7FFFFFFF00000000));
  if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &position)) {
    return lock_attempt::locked;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? lock_attempt::held_elsewhere
                                                                    : lock_attempt::unsupported;
}

file file::duplicate() const {
  file copy;
  HANDLE process = GetCurrentProcess();
  HANDLE duplicated = nullptr;
  if (DuplicateHandle(process, handle_, process, &duplicated, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    copy.handle_ = duplicated;
  }
  return copy;
}

bool list_folder(const std::string& folder, std::vector<std::string>* names) {
  std::string pattern = folder.empty() ? std::string(".") : folder;
  if (!is_path_separator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide_path(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::string name = utf8_text(found.cFileName);
    if (name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

// Handles are not a scarce resource on Windows; the C runtime's own limit
// does not apply to them.
std::size_t open_file_limit() { return 8192; }

bool last_open_lacked_descriptors() {
  const DWORD error = GetLastError();
  return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NO_SYSTEM_RESOURCES;
}

#else  // POSIX

namespace {

int open_regular(const std::string& path, int flags) {
  // O_NONBLOCK so that a FIFO is never waited on; it is refused below.
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return -1;
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

}  // namespace

file::file(file&& other) noexcept
    : descriptor_(other.descriptor_), append_position_(other.append_position_) {
  other.descriptor_ = -1;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.descriptor_;
    append_position_ = other.append_position_;
    other.descriptor_ = -1;
  }
  return *this;
}

file::~file() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

file file::open_for_reading(const std::string& path) {
  file opened;
  opened.descriptor_ = open_regular(path, O_RDONLY);
  return opened;
}

file file::open_for_patching(const std::string& path) {
  file opened;
  if (fails(file_operation::open_for_writing)) return opened;
  opened.descriptor_ = open_regular(path, O_RDWR);
  return opened;
}

file file::create_new(const std::string& path) {
  file created;
  if (fails(file_operation::open_for_writing)) return created;
  // O_EXCL with O_CREAT never follows a link at `path`: it fails instead.
  created.descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return created;
}

bool file::is_open() const { return descriptor_ >= 0; }

int64_t file::read_some_at(uint64_t offset, void* data, std::size_t size) const {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(descriptor_, out + done, std::min(size - done, max_transfer),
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
  if (fails(file_operation::write)) return false;
  const auto* in = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::pwrite(descriptor_, in + done, std::min(size - done, max_transfer),
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool file::sync() {
  if (fails(file_operation::sync)) return false;
  return ::fsync(descriptor_) == 0;
}

bool file::close() {
  if (descriptor_ < 0) return false;
  const bool injected = fails(file_operation::close);
  const bool closed = ::close(descriptor_) == 0;
  descriptor_ = -1;
  return closed && !injected;
}

bool file::length(uint64_t* length) const {
  struct stat status;
  if (::fstat(descriptor_, &status) != 0 || status.st_size < 0) return false;
  *length = static_cast<uint64_t>(status.st_size);
  return true;
}

namespace {

// flock, not fcntl: an fcntl lock is dropped when any descriptor of the file
// in this process closes, and the reader opens the same file.
bool flock_waiting(int descriptor, int operation) {
  while (::flock(descriptor, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool file::lock_exclusive() { return flock_waiting(descriptor_, LOCK_EX); }

bool file::lock_shared() { return flock_waiting(descriptor_, LOCK_SH); }

bool file::get_identity(identity* id) const {
  struct stat status;
  if (::fstat(descriptor_, &status) != 0) return false;
  id->device = static_cast<uint64_t>(status.st_dev);
  id->number = static_cast<uint64_t>(status.st_ino);
  return true;
}

int64_t file::copy_from(const file& source, uint64_t offset, uint64_t length) {
#ifdef __linux__
  if (fails(file_operation::write)) return 0;
  uint64_t done = 0;
  while (done < length) {
    auto from = static_cast<off64_t>(offset + done);
    auto to = static_cast<off64_t>(append_position_);
    const ssize_t copied =
        ::copy_file_range(source.descriptor_, &from, descriptor_, &to,
                          static_cast<std::size_t>(std::min<uint64_t>(length - done, max_transfer)), 0);
    if (copied < 0 && errno == EINTR) continue;
    // Refused for these files (another file system, an old kernel) or
    // failed: the caller copies the rest through memory, which reports a
    // real write failure as such.
    if (copied < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
    if (copied == 0) break;
    done += static_cast<uint64_t>(copied);
    append_position_ += static_cast<uint64_t>(copied);
  }
  return static_cast<int64_t>(done);
#else
  (void)source;
  (void)offset;
  (void)length;
  return -1;
#endif
}

bool replace_file(const std::string& from, const std::string& to, bool* renamed) {
  if (renamed != nullptr) *renamed = false;
  if (fails(file_operation::rename)) return false;
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  if (renamed != nullptr) *renamed = true;
  // The rename lives in the directory; flush it too, or a crash may undo it.
  const std::string::size_type slash = to.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = !fails(file_operation::sync) && ::fsync(descriptor) == 0;
  ::close(descriptor);
  return synced;
}

bool rename_file(const std::string& from, const std::string& to) {
  if (fails(file_operation::rename)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool is_path_separator(char c) { return c == '/'; }

bool remove_file(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool make_directory(const std::string& path, bool* created) {
  if (created != nullptr) *created = false;
  if (fails(file_operation::make_directory)) return false;
  if (::mkdir(path.c_str(), 0777) == 0) {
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
  return ::rmdir(path.c_str()) == 0;
}

bool directory_identity(const std::string& path, file::identity* id) {
  struct stat status;
  if (::stat(path.empty() ? "." : path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return false;
  }
  id->device = static_cast<uint64_t>(status.st_dev);
  id->number = static_cast<uint64_t>(status.st_ino);
  return true;
}

namespace {

file::identity identity_of(const struct stat& status) {
  file::identity id;
  id.device = static_cast<uint64_t>(status.st_dev);
  id.number = static_cast<uint64_t>(status.st_ino);
  return id;
}

}  // namespace

bool identity_at(const std::string& path, file::identity* id) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  *id = identity_of(status);
  return true;
}

bool linked_file_identity(const std::string& path, file::identity* id) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  *id = identity_of(status);
  return true;
}

bool path_exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool is_link(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string last_error_text() { return std::strerror(errno); }

uint64_t run_unique_number() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  static const uint64_t process = static_cast<uint64_t>(::getpid()) << 32;
  return process ^ static_cast<uint64_t>(now) ^ (++counter * UINT64_C(0x9E3779B97F4A7C15));
}

bool names_ignore_case() { return false; }

void prepare_console_output() {}

// --- Stale temporary files and the descriptor limit ---

file::lock_attempt file::try_lock_exclusive() {
  while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? lock_attempt::held_elsewhere : lock_attempt::unsupported;
  }
  return lock_attempt::locked;
}

file file::duplicate() const {
  file copy;
  copy.descriptor_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  return copy;
}

bool list_folder(const std::string& folder, std::vector<std::string>* names) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return false;
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const bool complete = errno == 0;
  ::closedir(listing);
  return complete;
}

std::size_t open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool last_open_lacked_descriptors() { return errno == EMFILE || errno == ENFILE; }

#endif

bool file::read_at(uint64_t offset, void* data, std::size_t size) const {
  return read_some_at(offset, data, size) == static_cast<int64_t>(size);
}

bool file::append(const void* data, std::size_t size) {
  if (!write_at(append_position_, data, size)) return false;
  append_position_ += size;
  return true;
}

#ifdef _WIN32
namespace {


// Device names are reserved with any extension ("nul.txt") and with trailing
// spaces before it.
bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::string_view fixed_names[] = {"CON", "PRN", "AUX", "NUL",
                                                      "CONIN$", "CONOUT$"};
  if (std::any_of(std::begin(fixed_names), std::end(fixed_names),
                  [stem](std::string_view name) { return same_name(stem, name, true); })) {
    return true;
  }
  if (stem.size() < 4 || (!same_name(stem.substr(0, 3), "COM", true) &&
                          !same_name(stem.substr(0, 3), "LPT", true))) {
    return false;
  }
  // COM0-COM9 and LPT0-LPT9, and with the superscript digits 1, 2 and 3
  // ("\xC2\xB9", "\xC2\xB2", "\xC2\xB3" in UTF-8), which Windows reserves too.
  const std::string_view digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace
#endif

#ifdef _WIN32
namespace {

// Whether `text` is well-formed UTF-8: Windows names are UTF-16, and only
// those convert exactly.
bool is_utf8(std::string_view text) {
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

// Characters Windows does not allow in a name.
bool has_forbidden_character(std::string_view component) {
  return std::any_of(component.begin(), component.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>\"|?*", c) != nullptr;
  });
}

}  // namespace
#endif

bool is_special_name_component(std::string_view component) {
#ifdef _WIN32
  if (!is_utf8(component) || has_forbidden_character(component)) return true;
  if (component.find(':') != std::string_view::npos) return true;
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    // "." and ".." are judged by the caller's own rules.
    return component != "." && component != "..";
  }
  return is_reserved_device_name(component);
#else
  (void)component;
  return false;
#endif
}

}  // namespace vkz
