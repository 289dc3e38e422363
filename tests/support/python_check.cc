/*
 * Hands a Python program and two texts to python3 as files in the parent of the working directory
 * and returns what it printed. The JSON reader is one such program and goes through the same
 * function, so it shares the fixed file names and the no_python answer; two runs in one folder
 * must not overlap.
 */
#include "tests/support/python_check.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_env.h"

namespace vkz::testing {

std::string run_python(const std::string& program, const std::string& document,
                       const std::string& more) {
#ifdef _WIN32
  (void)program;
  (void)document;
  (void)more;
  return no_python;
#else
  if (std::system("command -v python3 > /dev/null 2>&1") != 0) return no_python;
  const std::filesystem::path beside = std::filesystem::current_path().parent_path();
  write_file(beside / "check.py", program);
  write_file(beside / "document.json", document);
  write_file(beside / "more.txt", more);
  // The order of the redirections matters: standard error is joined to an output that already goes
  // to python.out, so a traceback is in the returned text.
  const std::string line = "python3 '" + (beside / "check.py").string() + "' '" +
                           (beside / "document.json").string() + "' '" +
                           (beside / "more.txt").string() + "' > '" +
                           (beside / "python.out").string() + "' 2>&1";
  const int status = std::system(line.c_str());
  const std::string printed = read_file(beside / "python.out");
  return status == 0 ? printed : "<failed> " + printed;
#endif
}

std::string json_as_python_reads_it(const std::string& document) {
  return run_python(
      "import json, sys\n"
      "with open(sys.argv[1], encoding='utf-8') as f: d = json.load(f)\n"
      "print(json.dumps(d, sort_keys=True, ensure_ascii=True))\n",
      document);
}

}  // namespace vkz::testing
