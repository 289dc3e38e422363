#include "ui_routes.h"

#include <utility>

#include "base/process.h"
#include "base/stale_files.h"
#include "base/temporary_files.h"
#include "tool/ui/entry_pages.h"
#include "tool/run/json_text.h"
#include "tool/ui/ui_json.h"

namespace vkz {
namespace {

// What a command may print for the page; the rest is cut.
constexpr std::size_t page_output_limit = std::size_t{4} << 20;
// The upload files' names, beside the archive while a command reads them.
constexpr std::string_view upload_prefix = "vkz_ui.";
constexpr std::string_view upload_suffix = ".upload";


std::string command_answer(int status, std::string_view output, bool cut) {
  std::string json = "{\"status\":";
  append_json_number(json, static_cast<uint64_t>(status < 0 ? 255 : status));
  json += ",\"output\":";
  append_json_string(json, output);
  if (cut) json += ",\"output_cut\":true";
  json += '}';
  return json;
}

}  // namespace

bool ui_routes::open(message_sink& out) {
  here_ = folder::open_path("");
  if (!here_.is_open()) {
    out << "unable to open the current folder\n";
    return false;
  }
  // Uploads a killed page left behind; a live page's are locked.
  remove_stale_temporary_files(here_, upload_prefix, upload_suffix, stale_when::unlocked);
  return true;
}

void ui_routes::open_in_browser(const std::string& address) const {
  if (!vkz::open_in_browser(address)) {
    print_error_text("unable to open a browser; open the address above\n");
  }
}

void ui_routes::add_to(httplib::Server& server) {
  add_reading_routes(server);
  add_changing_routes(server);
}

std::string ui_routes::run_command(const std::vector<std::string>& arguments) {
  std::vector<std::string> line{program_};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const std::lock_guard<std::mutex> one_at_a_time(commands_);
  child_run run;
  std::string failure;
  if (!run_program(program_, line, page_output_limit, &run, &failure)) {
    return command_answer(-1, "unable to run " + program_ + "\nreason: " + failure + "\n", false);
  }
  return command_answer(run.status, run.output, run.output_cut);
}

std::string ui_routes::run_with_upload(const httplib::ContentReader& body,
                                       std::vector<std::string> arguments) {
  const std::string name =
      std::string(upload_prefix) + temporary_name_digits_for(run_unique_number()) +
      std::string(upload_suffix);
  const int slot = register_temporary_file(here_, name);
  file upload = interrupt_begun() ? file() : here_.create_file(name);
  if (slot >= 0) temporary_file_created(slot, upload.is_open());
  // Locked while it lives, so that another page's cleaning leaves it alone.
  bool taken = upload.is_open() && upload.lock_exclusive();
  std::string reason = taken ? std::string() : last_error_text();
  if (taken) {
    uint64_t at = 0;
    taken = body([&](const char* data, std::size_t length) {
      if (!upload.write_at(at, data, length)) return false;
      at += length;
      return true;
    });
    if (!taken) reason = last_error_text();
    taken = upload.close() && taken;
  }
  std::string answer;
  if (taken) {
    for (std::string& argument : arguments) {
      if (argument.empty()) argument = here_.path() + name;
    }
    answer = run_command(arguments);
  } else {
    answer = command_answer(-1, "unable to keep the upload " + name + "\nreason: " + reason + "\n",
                            false);
  }
  here_.remove_file(name);
  if (slot >= 0) unregister_temporary_file(slot);
  return answer;
}

}  // namespace vkz
