// Steering the failure seam in test builds. A failure plan is a list of
// "OPERATION:N" items separated by commas: the Nth call (counting from 1) of
// that operation fails, and with "OPERATION:N+" every call from the Nth on;
// with "OPERATION:N:kill" the Nth call ends the process instead, before it
// is made, as SIGKILL would (no report is written then). OPERATION is one of
// open_for_writing, write, sync, close, rename, remove, make_directory,
// start_thread, start_writeback, quiet_memory (memory taken quietly: a helper
// thread's, which then hands its work back, or memory the run's own thread
// can do without), or "any" for every operation but quiet_memory together.
//
// Test builds of the tool read their plan from the environment variable
// VKZ_INJECT_FAILURES when they start; unit tests set it directly. When
// VKZ_FAILURE_REPORT names a file, a test build of the tool writes into it,
// as it exits, how many calls failed and how many calls of each operation it
// made (tests/support/test_env.h reads it back), so that a test knows that its
// plan fired. When VKZ_CHANGE_JOURNAL names a file, a test build records in
// it every change its calls make to files and folders (base/failure_seam.h),
// from which tests/support/power_cut.h rebuilds what a power cut after any
// of them would leave.
#ifndef VKZ_TESTS_SUPPORT_INJECTED_FAILURES_H_
#define VKZ_TESTS_SUPPORT_INJECTED_FAILURES_H_

#include <string>

namespace vkz::testing {

// The environment variable that test builds of the tool read their plan from.
inline constexpr const char* failure_plan_variable = "VKZ_INJECT_FAILURES";
// The environment variable naming the file of the report: a line
// "failed N", then a line "OPERATION N" for each operation.
inline constexpr const char* failure_report_variable = "VKZ_FAILURE_REPORT";
// The environment variable naming the file of the journal of changes: per
// change a line "KIND HANDLE OFFSET SIZE PATH_LENGTH NEW_PATH_LENGTH" (KIND
// the number of a file_change::kind), then the path, the new path and the
// SIZE bytes written, as they are.
inline constexpr const char* change_journal_variable = "VKZ_CHANGE_JOURNAL";
// The environment variables of a test point (base/failure_seam.h): when the
// run reaches the point named by VKZ_AT_POINT ("NAME", or "NAME:N" for its
// Nth time, counting from 1), a test build runs the shell command
// VKZ_AT_POINT_RUN there, once, and waits for it before it goes on. When
// VKZ_AT_POINT_REPORT names a file, the run writes "reached NAME" there at
// that moment, so that a test knows its action fired.
inline constexpr const char* test_point_variable = "VKZ_AT_POINT";
inline constexpr const char* test_point_command_variable = "VKZ_AT_POINT_RUN";
inline constexpr const char* test_point_report_variable = "VKZ_AT_POINT_REPORT";

// Replaces the plan and starts every count again; an empty plan fails nothing.
// False, with the plan cleared, when `plan` cannot be read.
bool set_failure_plan(const std::string& plan);

// How many calls of the operation named as in a plan have been made since the
// plan was set.
int failure_seam_calls(const std::string& operation);

// How many calls were made to fail since the plan was set.
int failed_seam_calls();

}  // namespace vkz::testing

#endif  // VKZ_TESTS_SUPPORT_INJECTED_FAILURES_H_
