// The one channel the tool reports through. Every operation that has
// something to say (a failure, a report line) says it to the message_sink it
// was given, in the order things happen; the tool's sink is its standard
// output, a parallel extraction gives each entry a buffer of its own that is
// printed in table order, and tests read what a buffer gathered.
#ifndef VKZ_BASE_MESSAGES_H_
#define VKZ_BASE_MESSAGES_H_

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/builtins.h"

namespace vkz {

class message_sink {
 public:
  virtual ~message_sink() = default;

  // Whether what is said here reaches a terminal, where the names in it are
  // shown escaped (tool/run/name_display.h).
  bool reaches_terminal() const { return terminal_; }

  // Adds `text`: whole lines, or the start of one that a later call ends
  // (some messages have no line break of their own).
  virtual void add(std::string_view text) = 0;

  message_sink& operator<<(std::string_view text) {
    add(text);
    return *this;
  }
  message_sink& operator<<(char c) {
    add(std::string_view(&c, 1));
    return *this;
  }
  template <typename number>
  message_sink& decimal(number value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    add(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
    return *this;
  }
  // Adds the text that printf would print.
  void format(const char* format, ...) VKZ_PRINTF_FORMAT(2, 3);
  // Hands on at once what was added, to the reader at the other end, where
  // the sink holds text back (a line that a reader waits for before the run
  // goes on); nothing where it does not.
  virtual void flush_through() {}

 protected:
  explicit message_sink(bool terminal = false) : terminal_(terminal) {}

 private:
  bool terminal_;
};

// "reason: %s\n": the system's reason for the failure that the message just
// before named, on a line of its own, for a message that has no room for one.
// Nothing when `reason` is empty: no call of the system's failed.
void report_reason(std::string_view reason, message_sink& out);

// Text gathered in memory; `terminal` for text on its way to a sink that
// reaches one.
class buffer_sink final : public message_sink {
 public:
  buffer_sink() = default;
  explicit buffer_sink(bool terminal) : message_sink(terminal) {}
  void add(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }
  // Empties it and hands its memory back.
  void release() { std::string().swap(text_); }
  void swap(buffer_sink& other) noexcept { text_.swap(other.text_); }

 private:
  std::string text_;
};

// Whether `stream` is standard output or standard error on a terminal.
bool is_terminal_stream(const std::FILE* stream);

// Standard output (or another standard stream, such as standard error for a
// command whose standard output is data), gathered and written in large
// blocks rather than one call per line. A write that fails is not retried
// and stops nothing: its reason is kept for the end of the run. One thread
// writes to it.
class output_sink final : public message_sink {
 public:
  explicit output_sink(std::FILE* stream = stdout)
      : message_sink(is_terminal_stream(stream)), stream_(stream) {
    text_.reserve(flush_size + 4096);
  }
  output_sink(const output_sink&) = delete;
  output_sink& operator=(const output_sink&) = delete;
  ~output_sink() override { flush(); }

  void add(std::string_view text) override {
    // A large block, such as a listing gathers, goes out as it is.
    if (text.size() >= direct_write_size && text_.empty()) {
      write(text);
      return;
    }
    text_ += text;
    // A terminal shows each line as it is ended, as a person waits for it.
    if (text_.size() >= flush_size ||
        (reaches_terminal() && !text_.empty() && text_.back() == '\n')) {
      flush();
    }
  }
  void flush();
  // flush(), and the stream's own buffer too.
  void flush_through() override;
  // Writes `text` at once, ahead of what the sink holds, and flushes the
  // stream: for a line that cannot wait for the sink's next flush. A failure
  // is not kept: such a line is said when something else has gone wrong.
  void write_now(std::string_view text);

  // The errno value of the first write that failed in this run, or 0.
  static int first_failure() { return first_failure_reason().load(); }

 private:
  static std::atomic<int>& first_failure_reason();
  void write(std::string_view text);

  static constexpr std::size_t flush_size = std::size_t{1} << 20;
  // A block this large is not worth copying into the buffer first.
  static constexpr std::size_t direct_write_size = std::size_t{64} << 10;
  std::FILE* stream_;
  std::string text_;
};

// The one sink on standard error: the messages of a command whose standard
// output is data, the progress lines, and (through write_now or
// print_error_text) the lines said at once. Flushed where what was said to
// it must appear; one thread at a time uses it.
output_sink& standard_error();

// The line that progress rewrites in place on a terminal, on standard
// error: show_in_place draws it anew ("\r", the text, spaces over what a
// longer one left), end_in_place draws it a last time and ends it. Every
// other text that an output_sink writes to a terminal clears it first, so
// that no line runs into it; the next show_in_place draws it again below.
void show_in_place(std::string_view text);
void end_in_place(std::string_view text);

// standard_error().write_now(text): a hint after a usage error, a notice
// while a run waits, the line that says standard output failed.
void print_error_text(std::string_view text);

}  // namespace vkz

#endif  // VKZ_BASE_MESSAGES_H_
