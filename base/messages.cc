#include "base/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/platform.h"
#include "base/terminal.h"

namespace vkz {
namespace {

// A console gets standard output and error as UTF-16, files and pipes their
// bytes.
bool put(std::FILE* stream, std::string_view text) {
  return stream == stdout || stream == stderr
             ? write_standard_stream(stream, text)
             : std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// The line rewritten in place on standard error, and the lock that every
// write to a terminal takes, so that it clears the line before its text and
// the line is drawn again only after it.
struct in_place_line {
  std::mutex mutex;
  std::size_t shown = 0;  // the length of the line on the terminal now; 0: none

  // Blanks the line and puts the cursor at its start; the lock is held.
  void clear() {
    if (shown == 0) return;
    std::string blank(shown + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    put(stderr, blank);
    shown = 0;
  }
  // Writes "\r" and `text`, with spaces over what a longer line left, then
  // `end`; the lock is held.
  void draw(std::string_view text, std::string_view end) {
    std::string line(1, '\r');
    line.append(text);
    if (text.size() < shown) line.append(shown - text.size(), ' ');
    line.append(end);
    put(stderr, line);
    std::fflush(stderr);
  }
};

in_place_line& the_in_place_line() {
  static in_place_line line;
  return line;
}

// Writes `text` to a terminal `stream` once the line in place is cleared;
// false if the write failed.
bool put_on_terminal(std::FILE* stream, std::string_view text) {
  in_place_line& line = the_in_place_line();
  std::lock_guard<std::mutex> hold(line.mutex);
  line.clear();
  const bool written = put(stream, text);
  return std::fflush(stream) == 0 && written;
}

}  // namespace

void show_in_place(std::string_view text) {
  in_place_line& line = the_in_place_line();
  std::lock_guard<std::mutex> hold(line.mutex);
  line.draw(text, "");
  line.shown = text.size();
}

void end_in_place(std::string_view text) {
  in_place_line& line = the_in_place_line();
  std::lock_guard<std::mutex> hold(line.mutex);
  line.draw(text, "\n");
  line.shown = 0;
}

void message_sink::format(const char* format, ...) {
  char small[512];
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up arguments; a second pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  // 511 characters fit beside the terminating zero; 512 take the second pass.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    add(std::string_view(small, static_cast<std::size_t>(length)));
  } else if (length >= 0) {
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    large.pop_back();
    add(large);
  }
  va_end(again);
}

bool is_terminal_stream(const std::FILE* stream) {
  if (stream == stdout) return standard_output_is_terminal();
  return stream == stderr && standard_error_is_terminal();
}

void report_reason(std::string_view reason, message_sink& out) {
  if (!reason.empty()) out << "reason: " << reason << '\n';
}

void output_sink::flush() {
  if (!text_.empty()) write(text_);
  text_.clear();
}

void output_sink::flush_through() {
  flush();
  std::fflush(stream_);
}

void output_sink::write(std::string_view text) {
  errno = 0;
  if (!(reaches_terminal() ? put_on_terminal(stream_, text) : put(stream_, text))) {
    int expected = 0;
    first_failure_reason().compare_exchange_strong(expected, errno != 0 ? errno : EIO);
  }
}

void output_sink::write_now(std::string_view text) {
  if (reaches_terminal()) {
    put_on_terminal(stream_, text);
    return;
  }
  put(stream_, text);
  std::fflush(stream_);
}

output_sink& standard_error() {
  static output_sink errors(stderr);
  return errors;
}

void print_error_text(std::string_view text) { standard_error().write_now(text); }

std::atomic<int>& output_sink::first_failure_reason() {
  static std::atomic<int> reason{0};
  return reason;
}

}  // namespace vkz
