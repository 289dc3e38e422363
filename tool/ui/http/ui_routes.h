// The page's routes. Reading ones answer JSON made here (tool/ui/entry_pages.h);
// changing ones run one of the tool's commands and answer its exit status
// and every line it printed: {"status":N,"output":"..."}.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/platform.h"

namespace vkz {

class ui_routes {
 public:
  explicit ui_routes(std::string program) : program_(std::move(program)) {}

  // Holds the current folder, where uploads are kept while a command reads
  // them; false after a message if it cannot.
  bool open(message_sink& out);
  void add_to(httplib::Server& server);
  void open_in_browser(const std::string& address) const;

 private:
  void add_reading_routes(httplib::Server& server);
  void add_changing_routes(httplib::Server& server);
  void add_upload_routes(httplib::Server& server);
  // Runs the tool with `arguments` after its name; the answer for the page.
  std::string run_command(const std::vector<std::string>& arguments);
  // Takes the request's body into a new file of the run's own, runs the
  // command with the file's name in place of the empty argument, and removes
  // the file.
  std::string run_with_upload(const httplib::ContentReader& body,
                              std::vector<std::string> arguments);

  std::string program_;
  folder here_;
  // One command at a time, as from one terminal.
  std::mutex commands_;
};

}  // namespace vkz
