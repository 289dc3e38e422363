#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/platform.h"
#include "base/process.h"

namespace vkz {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        length);
  }
  return converted;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        length, nullptr, nullptr);
  }
  return converted;
}

// `argument` quoted as the C runtime's parser of a command line reads it
// back: backslashes are literal except before a quote.
void append_quoted(const std::wstring& argument, std::wstring& line) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += L' ';
    append_quoted(wide(argument), line);
  }
  return line;
}

void read_output(HANDLE from, std::size_t limit, child_run* run) {
  char buffer[16384];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    const std::size_t room = limit - run->output.size();
    run->output.append(buffer, got < room ? got : room);
    if (got > room) run->output_cut = true;
  }
}

// Starts the program with only `handles` inherited: its standard input,
// output and error.
bool start(const std::vector<std::string>& arguments, HANDLE input, HANDLE output,
           PROCESS_INFORMATION* started) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  HANDLE handles[2] = {input, output};
  bool made = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        sizeof handles, nullptr, nullptr) != 0;
  if (made) {
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes;
    std::wstring line = command_line(arguments);
    made = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup.StartupInfo, started) != 0;
  }
  DeleteProcThreadAttributeList(attributes);
  return made;
}

}  // namespace

std::string own_program_path() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return std::string();
  path.resize(length);
  return utf8(path);
}

std::string sibling_program_path(const std::string& name) {
  const std::string own = own_program_path();
  const std::size_t separator = own.find_last_of("\\/");
  if (separator == std::string::npos) return std::string();
  return own.substr(0, separator + 1) + name + ".exe";
}

int run_in_place(const std::string& program, const std::vector<std::string>& arguments,
                 std::string* failure) {
  std::vector<std::string> named = arguments;
  if (!named.empty()) named[0] = program;
  std::wstring line = command_line(named);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    *failure = last_error_text();
    return -1;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  const int status = GetExitCodeProcess(started.hProcess, &code) ? static_cast<int>(code & 0xFF) : -1;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return status;
}

bool run_program(const std::string& program, const std::vector<std::string>& arguments,
                 std::size_t output_limit, child_run* run, std::string* failure) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
    *failure = last_error_text();
    return false;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
  std::vector<std::string> named = arguments;
  if (!named.empty()) named[0] = program;
  PROCESS_INFORMATION started = {};
  const bool made = input != INVALID_HANDLE_VALUE && start(named, input, write_end, &started);
  if (!made) *failure = last_error_text();
  CloseHandle(write_end);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!made) {
    CloseHandle(read_end);
    return false;
  }
  *run = child_run();
  read_output(read_end, output_limit, run);
  CloseHandle(read_end);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  run->status = GetExitCodeProcess(started.hProcess, &code) ? static_cast<int>(code & 0xFF) : -1;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

bool open_in_browser(const std::string& address) {
  const std::wstring target = wide(address);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

bool system_random_bytes(void* bytes, std::size_t count) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(bytes), static_cast<ULONG>(count),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace vkz
