// Reading what the tool printed with Python, as scripts do: its json module
// parses a document the way the scripts that use --json will.
#ifndef VKZ_TESTS_SUPPORT_PYTHON_CHECK_H_
#define VKZ_TESTS_SUPPORT_PYTHON_CHECK_H_

#include <string>

namespace vkz::testing {

// What `no_python` returns when there is no python3 to run.
inline const std::string no_python = "<no python>";

// Runs the Python program `program` with a file holding `document` as its
// first argument and one holding `more` as its second, beside the working
// directory; what it prints (standard error too), "<failed> " and that when
// it fails, or no_python. Systems without a POSIX shell have no python3
// here.
std::string run_python(const std::string& program, const std::string& document,
                       const std::string& more = "");

// The JSON document as Python's json module reads it, written again with
// sorted keys and every character past ASCII escaped, then a line break.
std::string json_as_python_reads_it(const std::string& document);

}  // namespace vkz::testing

#endif  // VKZ_TESTS_SUPPORT_PYTHON_CHECK_H_
