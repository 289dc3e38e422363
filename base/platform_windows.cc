// The platform calls on Windows: UTF-16 paths, handles, and the file-name
// rules of its file layer.
#include <windows.h>
#include <winternl.h>
#include <process.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <system_error>

#include "base/ascii.h"
#include "base/failure_seam.h"
#include "base/platform.h"
#include "base/platform_internal.h"
#include "base/utf8_text.h"

namespace vkz {
namespace internal {

bool fails(file_operation operation) {
  if (!injected_failure(operation)) return false;
  SetLastError(ERROR_WRITE_FAULT);
  errno = EIO;
  return true;
}

uint64_t process_number() { return static_cast<uint64_t>(_getpid()); }

}  // namespace internal

using internal::fails;
using internal::journal;
using internal::journaled;
using internal::journaled_folder;
using internal::max_transfer;

namespace {

// The HANDLE a file or folder holds, and what it holds for a HANDLE the
// system gave (either failure value is none).
HANDLE native(system_handle handle) {
  return handle == no_system_handle ? nullptr : reinterpret_cast<HANDLE>(handle);
}
system_handle stored(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? no_system_handle
                                                            : reinterpret_cast<system_handle>(handle);
}

// A handle as the journal of changes numbers it.
int64_t journaled_handle(HANDLE handle) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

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

// The full path of `wide` (the current folder, of its drive when it names
// one, put in front), or empty when the system cannot tell it.
std::wstring full_path(const std::wstring& wide) {
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::wstring();
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return std::wstring();
  full.resize(written);
  return full;
}

// Paths are given to the system as UTF-16, with '\' between folders (the
// "\\?\" form takes '/' literally). One whose full path is long goes in the
// "\\?\" form, which lifts the classic limit of 260 characters, however
// short it was as typed.
constexpr std::size_t classic_path_limit = 240;

std::wstring wide_path(const std::string& path) {
  std::wstring wide = wide_text(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  std::wstring full = full_path(wide);
  if (full.size() < classic_path_limit) return wide;
  // "\\.\" is the device form of "\\?\"; "\\" alone starts a share.
  if (full.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + full.substr(4);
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
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Without backup semantics a folder does not open: say what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    SetLastError(folder ? internal::is_a_folder_error : ERROR_ACCESS_DENIED);
  }
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    SetLastError(internal::not_a_regular_file_error);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

file::identity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  file::identity id;
  id.device = information.dwVolumeSerialNumber;
  id.number = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) |
              information.nFileIndexLow;
  id.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  const uint64_t written =
      (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
      information.ftLastWriteTime.dwLowDateTime;
  id.modified_seconds = static_cast<int64_t>(written / 10000000);
  id.modified_nanoseconds = static_cast<uint32_t>(written % 10000000) * 100;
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
    : handle_(other.handle_),
      disk_full_(other.disk_full_),
      append_position_(other.append_position_) {
  other.handle_ = no_system_handle;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_system_handle) CloseHandle(native(handle_));
    handle_ = other.handle_;
    append_position_ = other.append_position_;
    disk_full_ = other.disk_full_;
    other.handle_ = no_system_handle;
  }
  return *this;
}

file::~file() {
  if (handle_ != no_system_handle) CloseHandle(native(handle_));
}

file file::open_for_reading(const std::string& path) {
  file opened;
  opened.handle_ = stored(open_handle(path, GENERIC_READ, OPEN_EXISTING));
  return opened;
}

file file::open_for_patching(const std::string& path) {
  if (fails(file_operation::open_for_writing)) return file();
  file opened;
  opened.handle_ = stored(open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
  if (opened.is_open()) journal(file_change::kind::open, journaled_handle(native(opened.handle_)), path);
  return opened;
}

file file::create_new(const std::string& path) {
  if (fails(file_operation::open_for_writing)) return file();
  // CREATE_NEW never opens an existing file or follows a link at `path`.
  file created;
  created.handle_ = stored(open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW));
  if (created.is_open()) {
    journal(file_change::kind::create, journaled_handle(native(created.handle_)), path);
  }
  return created;
}


bool file::is_open() const { return handle_ != no_system_handle; }

int64_t file::read_some_at(uint64_t offset, void* data, std::size_t size) const {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED position = at_offset(offset + done);
    const DWORD ask = static_cast<DWORD>(std::min(size - done, max_transfer));
    DWORD got = 0;
    if (!ReadFile(native(handle_), out + done, ask, &got, &position)) {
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
    if (!WriteFile(native(handle_), in + done, ask, &put, &position) || put == 0) return false;
    journal(file_change::kind::write, journaled_handle(native(handle_)), {}, {}, offset + done, in + done,
            put);
    done += put;
  }
  return true;
}

bool file::start_writeback(uint64_t, std::size_t) {
  // The system writes back on its own; the sync waits for all of it.
  return !fails(file_operation::start_writeback);
}

bool file::sync() {
  if (fails(file_operation::sync)) return false;
  return journaled(FlushFileBuffers(native(handle_)) != 0, file_change::kind::sync,
                   journaled_handle(native(handle_)));
}

bool file::close() {
  if (handle_ == no_system_handle) return false;
  const bool injected = fails(file_operation::close);
  // Journaled before the call: once closed, the number may name another
  // file, opened by another thread, before this record could be made.
  journal(file_change::kind::close, journaled_handle(native(handle_)));
  const bool closed = CloseHandle(native(handle_)) != 0;
  handle_ = no_system_handle;
  return closed && !injected;
}

bool file::length(uint64_t* length) const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(native(handle_), &size) || size.QuadPart < 0) return false;
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

void mapped_view::release() {
  if (base_ != nullptr) UnmapViewOfFile(base_);
  base_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

mapped_view file::map_for_reading(uint64_t offset, std::size_t size) const {
  mapped_view view;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t granularity = system.dwAllocationGranularity;
  if (size == 0 || granularity == 0) return view;
  const uint64_t start = offset - offset % granularity;
  const auto lead = static_cast<std::size_t>(offset - start);
  if (size > SIZE_MAX - lead) return view;
  HANDLE mapping = CreateFileMappingW(native(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return view;
  // The view keeps the mapping alive until it is unmapped.
  void* base = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), lead + size);
  CloseHandle(mapping);
  if (base == nullptr) return view;
  view.base_ = base;
  view.base_size_ = lead + size;
  view.data_ = static_cast<const unsigned char*>(base) + lead;
  view.size_ = size;
  return view;
}

namespace {

// A byte far beyond any real data: Windows locks are mandatory, and a lock on
// the data itself would stop readers.
bool lock_far_byte(HANDLE handle, DWORD flags) {
  OVERLAPPED position = at_offset(UINT64_C(0x7FFFFFFF00000000));
  return LockFileEx(handle, flags, 0, 1, 0, &position) != 0;
}

}  // namespace

bool file::lock_exclusive() { return lock_far_byte(native(handle_), LOCKFILE_EXCLUSIVE_LOCK); }

bool file::lock_shared() { return lock_far_byte(native(handle_), 0); }

bool file::get_identity(identity* id) const {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(native(handle_), &information)) return false;
  *id = identity_of(information);
  return true;
}

bool file::get_version(version* v) const {
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandle(native(handle_), &information) ||
      !GetFileInformationByHandleEx(native(handle_), FileBasicInfo, &times, sizeof times)) {
    return false;
  }
  v->id = identity_of(information);
  const auto changed = static_cast<uint64_t>(times.ChangeTime.QuadPart);
  v->changed_seconds = static_cast<int64_t>(changed / 10000000);
  v->changed_nanoseconds = static_cast<uint32_t>(changed % 10000000) * 100;
  return true;
}

int64_t file::copy_from(const file& /*source*/, uint64_t /*offset*/, uint64_t /*length*/) {
  return -1;
}

int64_t file::copy_from_to(const file& /*source*/, uint64_t /*offset*/, uint64_t /*length*/,
                           uint64_t /*at*/) {
  return -1;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

std::string folder_prefix(std::string typed) {
  if (typed.empty()) return typed;
  const bool drive_relative = typed.size() >= 2 && typed[1] == ':' &&
                              ascii_upper(typed[0]) >= 'A' && ascii_upper(typed[0]) <= 'Z' &&
                              (typed.size() == 2 || !is_path_separator(typed[2]));
  if (drive_relative) {
    const std::wstring full = full_path(wide_text(typed));
    if (!full.empty()) typed = utf8_text(full.c_str());
  }
  if (!is_path_separator(typed.back())) {
    typed.push_back(typed.find('\\') != std::string::npos ? '\\' : '/');
  }
  return typed;
}

bool remove_file(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return journaled(DeleteFileW(wide_path(path).c_str()) != 0, file_change::kind::remove, -1, path);
}

bool make_directory(const std::string& path, bool* created) {
  if (created != nullptr) *created = false;
  if (fails(file_operation::make_directory)) return false;
  const std::wstring wide = wide_path(path);
  if (journaled(CreateDirectoryW(wide.c_str(), nullptr) != 0, file_change::kind::make_directory, -1,
                path)) {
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
  return journaled(RemoveDirectoryW(wide_path(path).c_str()) != 0, file_change::kind::remove, -1,
                   path);
}

namespace {

// What the system knows of the file or folder at `path`; `flags` add to
// backup semantics, which a folder needs to be opened at all.
bool information_of_path(const std::string& path, DWORD flags,
                         BY_HANDLE_FILE_INFORMATION* information) {
  HANDLE handle = CreateFileW(wide_path(path.empty() ? std::string(".") : path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, information) != 0;
  CloseHandle(handle);
  return known;
}

bool identity_of_path(const std::string& path, DWORD flags, file::identity* id) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!information_of_path(path, flags, &information)) return false;
  *id = identity_of(information);
  return true;
}

}  // namespace

bool directory_identity(const std::string& path, file::identity* id) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!information_of_path(path, 0, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  *id = identity_of(information);
  return true;
}

bool identity_at(const std::string& path, file::identity* id) {
  return identity_of_path(path, FILE_FLAG_OPEN_REPARSE_POINT, id);
}

bool linked_file_identity(const std::string& path, file::identity* id) {
  return identity_of_path(path, 0, id);
}

// Windows runs the interrupt handler on a thread of its own.
void block_interrupts_in_this_thread() {}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool names_regular_file(const std::string& path) {
  // Pipes and devices are named in the "\\.\" form.
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return false;
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// A pipe whose writer has gone is at its end, not in error.
bool read_handle_to_end(HANDLE handle, const piece_taker& take) {
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF;
    }
    if (got == 0) return true;
    if (!take(std::string_view(chunk, got))) return false;
  }
}

}  // namespace

bool read_to_end(const std::string& path, const piece_taker& take) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Without backup semantics a folder does not open: "access is denied".
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool read_whole = read_handle_to_end(handle, take);
  const DWORD reason = GetLastError();
  CloseHandle(handle);
  SetLastError(reason);
  return read_whole;
}

bool read_standard_input_to_end(const piece_taker& take) {
  // The handle itself, not the C runtime's stream: no text-mode conversion.
  return read_handle_to_end(GetStdHandle(STD_INPUT_HANDLE), take);
}

std::string last_error_text() {
  const DWORD code = GetLastError();
  const char* own = internal::own_error_text(code);
  return own != nullptr ? own : std::system_category().message(static_cast<int>(code));
}

// The process heap gives freed blocks as large as a list chunk back by
// itself.
void return_freed_memory() {}

bool names_ignore_case() { return true; }

bool names_must_be_utf8() { return true; }

std::string case_folded_name(std::string_view name) {
  // The invariant upper-case mapping is the one the file system compares
  // names by; text that is not UTF-8 has no letters beyond ASCII to fold.
  const std::wstring wide = wide_text(std::string(name));
  if (!name.empty() && !wide.empty()) {
    std::wstring upper(wide.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(),
                                     static_cast<int>(wide.size()), upper.data(),
                                     static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (length == static_cast<int>(upper.size())) return utf8_text(upper.c_str());
  }
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), ascii_upper);
  return folded;
}

std::string utf8_text(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string text(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

namespace {

// After a write of the C runtime failed: a pipe whose reader has closed it
// fails with ERROR_NO_DATA (a named pipe), ERROR_BROKEN_PIPE (an anonymous
// one) or ERROR_PIPE_NOT_CONNECTED (wine's, on a POSIX pipe), which the
// runtime gives as EINVAL or EPIPE; each is EPIPE, as on every other system.
void name_a_gone_reader_as_broken_pipe() {
  const unsigned long reason = _doserrno;
  if (reason == ERROR_NO_DATA || reason == ERROR_BROKEN_PIPE ||
      reason == ERROR_PIPE_NOT_CONNECTED) {
    errno = EPIPE;
  }
}

}  // namespace

bool write_standard_stream(std::FILE* stream, std::string_view text) {
  HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (text.empty() || !GetConsoleMode(console, &mode)) {
    _doserrno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return true;
    name_a_gone_reader_as_broken_pipe();
    return false;
  }
  std::fflush(stream);
  // Bytes that are not UTF-8 show as U+FFFD rather than end the line.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (!WriteConsoleW(console, wide.data() + done, ask, &written, nullptr) || written == 0) {
      errno = EIO;
      return false;
    }
    done += written;
  }
  return true;
}

bool flush_standard_output() {
  _doserrno = 0;
  if (std::fflush(stdout) == 0) return true;
  name_a_gone_reader_as_broken_pipe();
  return false;
}

void prepare_console_output() {
  // A console then shows UTF-8 names as typed; files and pipes get the
  // bytes as they are.
  SetConsoleOutputCP(CP_UTF8);
}

void use_binary_standard_input() { _setmode(_fileno(stdin), _O_BINARY); }

void use_binary_standard_output() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}


// File-name rules of the Windows file layer.

namespace {

// Device names are reserved with any extension ("nul.txt") and with trailing
// spaces before it.
bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // Folded once each, as the system compares names.
  static const std::string fixed_names[] = {
      case_folded_name("CON"), case_folded_name("PRN"),    case_folded_name("AUX"),
      case_folded_name("NUL"), case_folded_name("CONIN$"), case_folded_name("CONOUT$")};
  static const std::string com = case_folded_name("COM");
  static const std::string lpt = case_folded_name("LPT");
  const std::string folded = case_folded_name(stem);
  if (std::find(std::begin(fixed_names), std::end(fixed_names), folded) != std::end(fixed_names)) {
    return true;
  }
  if (stem.size() < 4) return false;
  const std::string folded_prefix = case_folded_name(stem.substr(0, 3));
  if (folded_prefix != com && folded_prefix != lpt) return false;
  // COM0-COM9 and LPT0-LPT9, and with the superscript digits 1, 2 and 3
  // ("\xC2\xB9", "\xC2\xB2", "\xC2\xB3" in UTF-8), which Windows reserves too.
  const std::string_view digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Characters Windows does not allow in a name.
bool has_forbidden_character(std::string_view component) {
  return std::any_of(component.begin(), component.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>\"|?*", c) != nullptr;
  });
}

}  // namespace

bool is_special_name_component(std::string_view component) {
  // Windows names are UTF-16, and only well-formed UTF-8 converts exactly.
  if (!is_utf8(component) || has_forbidden_character(component)) return true;
  if (component.find(':') != std::string_view::npos) return true;
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    // "." and ".." are judged by the caller's own rules.
    return component != "." && component != "..";
  }
  return is_reserved_device_name(component);
}

// --- Stale temporary files and the descriptor limit ---

namespace {

file::lock_attempt try_lock_far_byte(HANDLE handle, DWORD flags) {
  OVERLAPPED position = at_offset(UINT64_C(0x7FFFFFFF00000000));
  if (LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
    return file::lock_attempt::locked;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
             ? file::lock_attempt::held_elsewhere
             : file::lock_attempt::unsupported;
}

}  // namespace

file::lock_attempt file::try_lock_exclusive() {
  return try_lock_far_byte(native(handle_), LOCKFILE_EXCLUSIVE_LOCK);
}

file::lock_attempt file::try_lock_shared() { return try_lock_far_byte(native(handle_), 0); }

file file::duplicate() const {
  file copy;
  HANDLE process = GetCurrentProcess();
  HANDLE duplicated = nullptr;
  if (DuplicateHandle(process, native(handle_), process, &duplicated, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    copy.handle_ = stored(duplicated);
  }
  return copy;
}

namespace {

// The names in the folder at `folder` (empty: the current directory), "."
// and ".." left out; false if it cannot be read. Windows lists a folder by
// its path only.
template <typename taker>
bool list_found(const std::string& folder, taker&& take) {
  std::string pattern = folder.empty() ? std::string(".") : folder;
  if (!is_path_separator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide_path(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::string name = utf8_text(found.cFileName);
    if (name != "." && name != "..") take(std::move(name), found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

bool list_folder(const std::string& folder, std::vector<std::string>* names) {
  return list_found(folder, [&](std::string name, DWORD) { names->push_back(std::move(name)); });
}

// What a name listed with `attributes` is: a reparse point (a link, a
// junction) is never followed, so it is neither a file nor a folder here.
folder::kind kind_of(DWORD attributes) {
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return folder::kind::other;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folder::kind::folder
                                                      : folder::kind::regular_file;
}

}  // namespace

// Handles are not a scarce resource on Windows; the C runtime's own limit
// does not apply to them.
std::size_t open_file_limit() { return 8192; }

std::size_t raise_open_file_limit(std::size_t /*wanted*/) { return open_file_limit(); }

bool last_open_lacked_descriptors() {
  const DWORD error = GetLastError();
  return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NO_SYSTEM_RESOURCES;
}

namespace {

bool input_was_closed = false;

}  // namespace

bool open_closed_standard_descriptors() {
  // The files the tool opens are handles of their own, never one of these.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  input_was_closed = input == nullptr || input == INVALID_HANDLE_VALUE;
  return true;
}

bool standard_input_was_closed() { return input_was_closed; }

bool is_terminal(int descriptor) { return _isatty(descriptor) != 0; }

bool enter_directory(const std::string& path) {
  const std::wstring wide = wide_text(path);
  if (wide.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return SetCurrentDirectoryW(wide.c_str()) != 0;
}

void ignore_system_signal(system_signal /*which*/) {}

void catch_ending_signals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

struct system_thread {
  HANDLE handle = nullptr;
  void (*body)(void*) = nullptr;
  void* argument = nullptr;
};

namespace {

DWORD WINAPI run_system_thread(void* thread) {
  const system_thread* started = static_cast<system_thread*>(thread);
  started->body(started->argument);
  return 0;
}

}  // namespace

system_thread* start_system_thread(void (*body)(void*), void* argument) {
  auto* thread = new (std::nothrow) system_thread;
  if (thread == nullptr) return nullptr;
  thread->body = body;
  thread->argument = argument;
  thread->handle = CreateThread(nullptr, 0, run_system_thread, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void join_system_thread(system_thread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

// --- Folders held open ---
//
// Names in a held folder are opened by NtCreateFile relative to its handle
// (the system's own openat), never following a reparse point at the name,
// and renamed by NtSetInformationFile with the folder as the root of the new
// name: no path is resolved again once the folder is held.

namespace {

constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                                SYNCHRONIZE;
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `name` as one component the system takes literally; empty when it is not
// one ("", ".", "..", a separator, text that is not UTF-8).
std::wstring plain_wide_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return std::wstring();
  }
  return wide_text(std::string(name));
}

// Opens `name` in the folder `root` as NtCreateFile is asked to, a reparse
// point at the name itself opened, not followed. INVALID_HANDLE_VALUE, with
// the last error set, when it fails; `collided` tells whether FILE_CREATE
// found something there.
HANDLE open_relative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG disposition,
                     ULONG options, bool* collided = nullptr) {
  if (collided != nullptr) *collided = false;
  std::wstring wide = plain_wide_name(name);
  if (wide.empty() || wide.size() > 32767) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = nullptr;
  const NTSTATUS result = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
      share_all, disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
      nullptr, 0);
  if (result < 0) {
    if (collided != nullptr) *collided = result == static_cast<NTSTATUS>(0xC0000035L);
    SetLastError(RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool attributes_of(HANDLE handle, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  *attributes = information.dwFileAttributes;
  return true;
}

// A real folder: a folder that is no reparse point (a junction or a link).
bool is_real_folder(HANDLE handle) {
  DWORD attributes = 0;
  return attributes_of(handle, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool set_information(HANDLE handle, void* information, ULONG size,
                     FILE_INFORMATION_CLASS kind) {
  IO_STATUS_BLOCK status = {};
  const NTSTATUS result = NtSetInformationFile(handle, &status, information, size, kind);
  if (result < 0) SetLastError(RtlNtStatusToDosError(result));
  return result >= 0;
}

// Deletes what `handle` was opened on (with DELETE access).
bool delete_opened(HANDLE handle) {
  FILE_DISPOSITION_INFORMATION disposition = {};
  disposition.DoDeleteFile = TRUE;
  const bool deleted = set_information(handle, &disposition, sizeof disposition,
                                       FileDispositionInformation);
  CloseHandle(handle);
  return deleted;
}

}  // namespace

folder::folder(folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = no_system_handle;
}

folder& folder::operator=(folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != no_system_handle) CloseHandle(native(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = no_system_handle;
  }
  return *this;
}

folder::~folder() {
  if (handle_ != no_system_handle) CloseHandle(native(handle_));
}

folder folder::open_path(const std::string& path) {
  folder opened;
  opened.path_ = path;
  const std::wstring wide = wide_path(path.empty() ? std::string(".") : path);
  if (wide.empty()) return opened;
  HANDLE handle = CreateFileW(wide.c_str(), folder_access, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return opened;
  DWORD attributes = 0;
  if (!attributes_of(handle, &attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    return opened;
  }
  opened.handle_ = stored(handle);
  return opened;
}

folder folder::open_folder(std::string_view name) const {
  folder child;
  child.path_ = path_ + std::string(name) + '/';
  HANDLE handle = open_relative(native(handle_), name, folder_access, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (handle == INVALID_HANDLE_VALUE) return child;
  if (!is_real_folder(handle)) {
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    return child;
  }
  child.handle_ = stored(handle);
  return child;
}

bool folder::is_open() const { return handle_ != no_system_handle; }

bool folder::get_identity(file::identity* id) const {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(native(handle_), &information)) return false;
  *id = identity_of(information);
  return true;
}

bool folder::make_folder(std::string_view name, bool* created) const {
  if (created != nullptr) *created = false;
  if (fails(file_operation::make_directory)) return false;
  bool collided = false;
  HANDLE made = open_relative(native(handle_), name, FILE_LIST_DIRECTORY, FILE_CREATE,
                              FILE_DIRECTORY_FILE, &collided);
  if (journaled(made != INVALID_HANDLE_VALUE, file_change::kind::make_directory, -1,
                path_ + std::string(name))) {
    CloseHandle(made);
    if (created != nullptr) *created = true;
    return true;
  }
  if (!collided) return false;
  HANDLE there = open_relative(native(handle_), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (there == INVALID_HANDLE_VALUE) return false;
  const bool real = is_real_folder(there);
  CloseHandle(there);
  return real;
}

bool folder::remove_folder(std::string_view name) const {
  if (fails(file_operation::remove)) return false;
  HANDLE handle = open_relative(native(handle_), name, DELETE, FILE_OPEN, FILE_DIRECTORY_FILE);
  return handle != INVALID_HANDLE_VALUE &&
         journaled(delete_opened(handle), file_change::kind::remove, -1, path_ + std::string(name));
}

file folder::create_file(std::string_view name) const {
  file created;
  if (fails(file_operation::open_for_writing)) return created;
  // FILE_CREATE never opens an existing file or follows a link at `name`.
  HANDLE handle = open_relative(native(handle_), name, GENERIC_READ | GENERIC_WRITE, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE);
  if (handle != INVALID_HANDLE_VALUE) {
    created.handle_ = stored(handle);
    journal(file_change::kind::create, journaled_handle(handle), path_ + std::string(name));
  }
  return created;
}

file folder::open_for_reading(std::string_view name) const {
  file opened;
  HANDLE handle = open_relative(native(handle_), name, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (handle == INVALID_HANDLE_VALUE) return opened;
  DWORD attributes = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK || !attributes_of(handle, &attributes) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return opened;
  }
  opened.handle_ = stored(handle);
  return opened;
}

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
  if (fails(file_operation::rename)) return false;
  const std::wstring new_name = plain_wide_name(to);
  if (new_name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  HANDLE handle = open_relative(native(handle_), from, DELETE | (durable ? GENERIC_WRITE : 0), FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The new name is relative to this folder's handle: the file stays in it.
  const std::size_t name_bytes = new_name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + name_bytes);
  auto* information = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  information->ReplaceIfExists = replace ? TRUE : FALSE;
  information->RootDirectory = native(handle_);
  information->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(information->FileName, new_name.data(), name_bytes);
  const bool done = journaled(
      set_information(handle, information, static_cast<ULONG>(buffer.size()),
                      FileRenameInformation),
      file_change::kind::rename, -1, path_ + std::string(from), path_ + std::string(to));
  if (done && renamed != nullptr) *renamed = true;
  // Flushing the renamed file commits the change of its name as well.
  const bool synced =
      !durable || (done && !fails(file_operation::sync) &&
                   journaled(FlushFileBuffers(handle) != 0, file_change::kind::sync_folder, -1,
                             journaled_folder(path_)));
  const DWORD reason = GetLastError();
  CloseHandle(handle);
  SetLastError(reason);
  return done && synced;
}

bool folder::sync() const {
  // A folder opened for reading cannot be flushed here; NTFS logs the
  // creation of a name in it, and a flush of the file created commits it.
  // The call still counts as a sync, as on other systems.
  return !fails(file_operation::sync) &&
         journaled(true, file_change::kind::sync_folder, -1, journaled_folder(path_));
}

bool folder::remove_file(std::string_view name) const {
  if (fails(file_operation::remove)) return false;
  HANDLE handle = open_relative(native(handle_), name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  return handle != INVALID_HANDLE_VALUE &&
         journaled(delete_opened(handle), file_change::kind::remove, -1, path_ + std::string(name));
}

bool folder::remove_file_in_signal_handler(const char* name) const { return remove_file(name); }

bool folder::identity_at(std::string_view name, file::identity* id) const {
  HANDLE handle = open_relative(native(handle_), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (known) *id = identity_of(information);
  return known;
}

folder::kind folder::kind_at(std::string_view name) const {
  HANDLE handle = open_relative(native(handle_), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (handle == INVALID_HANDLE_VALUE) return kind::none;
  DWORD attributes = 0;
  const bool known = attributes_of(handle, &attributes);
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  if (!known) return kind::none;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !disk) return kind::other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kind::folder : kind::regular_file;
}

bool folder::has(std::string_view name) const {
  file::identity ignored;
  return identity_at(name, &ignored);
}

// Listed by the path: only names come of it, and each is then opened in
// this folder's handle.
bool folder::list(std::vector<std::string>* names) const { return list_folder(path_, names); }

bool folder::list_items(std::vector<item>* items) const {
  return list_found(path_, [&](std::string name, DWORD attributes) {
    items->push_back(item{std::move(name), kind_of(attributes)});
  });
}

}  // namespace vkz
