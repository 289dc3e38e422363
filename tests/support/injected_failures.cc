// The failure seam of test builds: fails the calls a failure plan names,
// ends the process at the call it names so, and keeps the journal of changes
// that the environment asks for.
#include "tests/support/injected_failures.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/failure_seam.h"

namespace vkz {
namespace {

constexpr std::array<std::string_view, 10> operation_names = {
    "open_for_writing", "write",        "sync",           "close",
    "rename",           "remove",       "make_directory", "start_thread",
    "start_writeback",  "quiet_memory"};
constexpr std::size_t any_operation = operation_names.size();
// Memory is not among "any": the walks of every call that may fail or end
// the run go through the calls that touch the disk.
constexpr auto memory_operation = static_cast<std::size_t>(file_operation::quiet_memory);

struct planned_failure {
  std::size_t operation = 0;  // an index into operation_names, or any_operation
  int first_call = 0;
  bool and_later = false;
  bool kill = false;  // the call ends the process instead of failing
};

struct failure_plan {
  std::mutex mutex;
  bool loaded = false;
  std::vector<planned_failure> failures;
  std::array<int, operation_names.size() + 1> calls{};
  int failed = 0;
};

failure_plan& plan() {
  static failure_plan the_plan;
  return the_plan;
}

int operation_index(std::string_view name) {
  if (name == "any") return static_cast<int>(any_operation);
  for (std::size_t i = 0; i < operation_names.size(); ++i) {
    if (operation_names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool parse_plan(const std::string& text, std::vector<planned_failure>* failures) {
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    if (item.empty()) continue;
    const std::string::size_type colon = item.find(':');
    if (colon == std::string::npos) return false;
    const int operation = operation_index(std::string_view(item).substr(0, colon));
    std::string number = item.substr(colon + 1);
    planned_failure failure;
    constexpr std::string_view kill_suffix = ":kill";
    if (number.ends_with(kill_suffix)) {
      failure.kill = true;
      number.resize(number.size() - kill_suffix.size());
    }
    if (!number.empty() && number.back() == '+') {
      failure.and_later = true;
      number.pop_back();
    }
    char* end = nullptr;
    const long call = std::strtol(number.c_str(), &end, 10);
    if (operation < 0 || number.empty() || *end != '\0' || call < 1) return false;
    failure.operation = static_cast<std::size_t>(operation);
    failure.first_call = static_cast<int>(call);
    failures->push_back(failure);
  }
  return true;
}

// Writes the report named by the environment, if any, as the program exits.
void write_failure_report() {
  const char* path = std::getenv(testing::failure_report_variable);
  if (path == nullptr || *path == '\0') return;
  failure_plan& the_plan = plan();
  std::lock_guard<std::mutex> hold(the_plan.mutex);
  std::ofstream report(path, std::ios::binary | std::ios::trunc);
  report << "failed " << the_plan.failed << '\n';
  for (std::size_t i = 0; i < operation_names.size(); ++i) {
    report << operation_names[i] << ' ' << the_plan.calls[i] << '\n';
  }
}

// Registered when the program starts, so that a run that never reaches the
// seam reports too.
// The plan is made first, so that it outlives the report's writing.
[[maybe_unused]] const bool report_registered = [] {
  plan();
  return std::getenv(testing::failure_report_variable) != nullptr &&
         std::atexit(write_failure_report) == 0;
}();

bool matches(const planned_failure& failure, int call) {
  return failure.and_later ? call >= failure.first_call : call == failure.first_call;
}

// Ends the process as SIGKILL does: no exit handlers, no buffers flushed, no
// report; what the calls before wrote stays as the system holds it.
[[noreturn]] void end_as_killed() {
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::_Exit(137);
}

// The journal of changes named by the environment, opened as the program
// starts; each record is flushed at once, so a killed run leaves every record
// of the calls it made.
struct change_journal {
  std::mutex mutex;
  std::FILE* output = nullptr;
};

change_journal& journal() {
  static change_journal the_journal;
  return the_journal;
}

[[maybe_unused]] const bool journal_opened = [] {
  const char* path = std::getenv(testing::change_journal_variable);
  if (path == nullptr || *path == '\0') return false;
  journal().output = std::fopen(path, "wb");
  if (journal().output == nullptr) std::abort();
  return true;
}();

}  // namespace

bool injected_failure(file_operation operation) {
  failure_plan& the_plan = plan();
  std::lock_guard<std::mutex> hold(the_plan.mutex);
  if (!the_plan.loaded) {
    the_plan.loaded = true;
    const char* text = std::getenv(testing::failure_plan_variable);
    if (text != nullptr && !parse_plan(text, &the_plan.failures)) std::abort();
  }
  const auto index = static_cast<std::size_t>(operation);
  const int call = ++the_plan.calls[index];
  const bool counted_in_any = index != memory_operation;
  const int any_call = counted_in_any ? ++the_plan.calls[any_operation] : 0;
  for (const planned_failure& failure : the_plan.failures) {
    if ((failure.operation == index && matches(failure, call)) ||
        (counted_in_any && failure.operation == any_operation && matches(failure, any_call))) {
      if (failure.kill) end_as_killed();
      ++the_plan.failed;
      return true;
    }
  }
  return false;
}

bool journaling_changes() { return journal().output != nullptr; }

void journal_change(const file_change& change) {
  change_journal& the_journal = journal();
  std::lock_guard<std::mutex> hold(the_journal.mutex);
  if (the_journal.output == nullptr) return;
  std::fprintf(the_journal.output, "%d %lld %llu %zu %zu %zu\n", static_cast<int>(change.what),
               static_cast<long long>(change.handle),
               static_cast<unsigned long long>(change.offset), change.size, change.path.size(),
               change.new_path.size());
  for (const std::string_view text : {change.path, change.new_path}) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), the_journal.output);
  }
  if (change.size > 0) std::fwrite(change.data, 1, change.size, the_journal.output);
  std::fflush(the_journal.output);
}

// Runs the test point's command at the Nth time the named point is reached.
void reached_test_point(std::string_view point) {
  static std::mutex mutex;
  static int times_reached = 0;
  static bool done = false;
  const char* wanted = std::getenv(testing::test_point_variable);
  if (wanted == nullptr || *wanted == '\0') return;
  std::string_view name = wanted;
  int wanted_time = 1;
  // A count follows the last colon only when digits alone follow it: the
  // names have colons of their own ("replace_file:between_walks").
  if (const std::string_view::size_type colon = name.rfind(':');
      colon != std::string_view::npos && colon + 1 < name.size() &&
      name.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
    wanted_time = std::atoi(wanted + colon + 1);
    name = name.substr(0, colon);
  }
  if (name != point) return;
  std::lock_guard<std::mutex> hold(mutex);
  if (done || ++times_reached != wanted_time) return;
  done = true;
  if (const char* report = std::getenv(testing::test_point_report_variable);
      report != nullptr && *report != '\0') {
    std::ofstream(report, std::ios::binary | std::ios::trunc) << "reached " << name << '\n';
  }
  const char* command = std::getenv(testing::test_point_command_variable);
  if (command != nullptr && *command != '\0' && std::system(command) == -1) std::abort();
}

namespace testing {

bool set_failure_plan(const std::string& text) {
  failure_plan& the_plan = plan();
  std::lock_guard<std::mutex> hold(the_plan.mutex);
  the_plan.loaded = true;
  the_plan.calls.fill(0);
  the_plan.failed = 0;
  the_plan.failures.clear();
  std::vector<planned_failure> failures;
  if (!parse_plan(text, &failures)) return false;
  the_plan.failures = std::move(failures);
  return true;
}

int failed_seam_calls() {
  failure_plan& the_plan = plan();
  std::lock_guard<std::mutex> hold(the_plan.mutex);
  return the_plan.failed;
}

int failure_seam_calls(const std::string& operation) {
  failure_plan& the_plan = plan();
  std::lock_guard<std::mutex> hold(the_plan.mutex);
  const int index = operation_index(operation);
  return index < 0 ? 0 : the_plan.calls[static_cast<std::size_t>(index)];
}

}  // namespace testing
}  // namespace vkz
