// Which request does what: the page's routes, each a command or a view.
#include <charconv>
#include <memory>

#include "base/process.h"
#include "base/stale_files.h"
#include "tool/ui/entry_pages.h"
#include "ui_routes.h"
#include "tool/run/json_text.h"
#include "tool/ui/ui_json.h"
#include "tool/ui/ui_page.h"

namespace vkz {
namespace {

constexpr const char* json_type = "application/json; charset=utf-8";
// A download is read a piece at a time.
constexpr std::size_t download_piece = std::size_t{1} << 20;

// Missing or unreadable text gives 0, because from_chars leaves number alone on failure: "12x" is
// 12, while "x", "-1" and a value past 64 bits are 0.
uint64_t number_parameter(const httplib::Request& request, const char* key) {
  const std::string text = request.get_param_value(key);
  uint64_t number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// A missing parameter reads as empty text, so it fails here as an empty name does.
bool named_entry(const httplib::Request& request, const char* key, std::string* name) {
  return bytes_from_hex(request.get_param_value(key), name) && !name->empty();
}

// `name` as a pattern that picks exactly it.
std::string literal_pattern(const std::string& name) {
  std::string pattern;
  for (const char c : name) {
    // Within brackets these stand for themselves: "a*[1].bin" becomes "a[*][[]1].bin". A ']' needs
    // no wrapping, as no bare '[' is left to open a set.
    if (c == '*' || c == '?' || c == '[') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The answer of a view that could not be made: what it said, as a command's.
void answer_view(httplib::Response& response, bool made, const std::string& json,
                 const buffer_sink& said) {
  if (made) {
    response.set_content(json, json_type);
    return;
  }
  // The 409 sets this apart from a finished view; the body has the same two fields as
  // bad_request's.
  response.status = 409;
  std::string failure = "{\"status\":255,\"output\":";
  append_json_string(failure, said.text());
  failure += '}';
  response.set_content(failure, json_type);
}

void answer_command(httplib::Response& response, const std::string& json) {
  response.set_content(json, json_type);
}

void bad_request(httplib::Response& response) {
  response.status = 400;
  response.set_content("{\"status\":255,\"output\":\"bad request\\n\"}", json_type);
}

// `text` as a header's extended value takes it: every byte but letters,
// digits and a few marks as %HH.
std::string percent_encoded(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Through unsigned char, as a negative char would give a negative index into digits. The byte
    // 0xC3 becomes "%C3" and a space "%20".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '.' || c == '-' || c == '_') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 0xF];
    }
  }
  return encoded;
}

// Streams the entry `name`, read under one shared lock from start to end.
void answer_download(httplib::Response& response, const std::string& name) {
  // Shared because httplib calls the provider below after this function has returned and holds it
  // in a copyable std::function; the archive's lock is let go with the last copy.
  auto download = std::make_shared<entry_download>();
  buffer_sink said;
  if (!download->open(name, said)) {
    answer_view(response, false, std::string(), said);
    return;
  }
  const std::size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  response.set_header("Content-Disposition", "attachment; filename*=UTF-8''" +
                                                 percent_encoded(base));
  // httplib calls this until the whole size is written, passing the offset reached and the length
  // left. An entry of 2.5 MiB goes out as 1, 1 and 0.5 MiB, so memory stays at one piece.
  response.set_content_provider(
      static_cast<std::size_t>(download->size()), "application/octet-stream",
      [download](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<unsigned char> piece(length < download_piece ? length : download_piece);
        // By now the headers may be sent, so a failed read can only break the transfer off.
        if (!download->read(offset, piece.data(), piece.size())) return false;
        return sink.write(reinterpret_cast<const char*>(piece.data()), piece.size());
      });
}

}  // namespace

// Nothing that changes the archive belongs here: check_request asks for the page's own origin only
// when the method is not GET or HEAD. Handlers that capture this need the ui_routes object to live
// while the server runs.
void ui_routes::add_reading_routes(httplib::Server& server) {
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    // Nothing may load but what is named: inline script and style, and requests and images from
    // this server. Without connect-src the page's script could not call the routes below.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'unsafe-inline'; style-src "
                        "'unsafe-inline'; connect-src 'self'; img-src 'self'; "
                        "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
    response.set_content(std::string(ui_page_html()), "text/html; charset=utf-8");
  });
  server.Get("/api/entries", [](const httplib::Request& request, httplib::Response& response) {
    folder_request asked;
    // No test for an empty folder, unlike named_entry's for a name, since "" asks for the top.
    if (!bytes_from_hex(request.get_param_value("folder_hex"), &asked.folder)) {
      return bad_request(response);
    }
    asked.filter = request.get_param_value("filter");
    asked.page = number_parameter(request, "page");
    std::string json;
    buffer_sink said;
    const bool made = folder_page_json(asked, &json, said);
    answer_view(response, made, json, said);
  });
  server.Get("/api/bytes", [](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    if (!named_entry(request, "name_hex", &name)) return bad_request(response);
    std::string json;
    buffer_sink said;
    const bool made = bytes_page_json(name, number_parameter(request, "offset"), &json, said);
    answer_view(response, made, json, said);
  });
  server.Get("/api/download", [](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    if (!named_entry(request, "name_hex", &name)) return bad_request(response);
    answer_download(response, name);
  });
  server.Get("/api/info", [this](const httplib::Request&, httplib::Response& response) {
    answer_command(response, run_command({"info"}));
  });
  server.Get("/api/changes", [this](const httplib::Request&, httplib::Response& response) {
    answer_command(response, run_command({"changes"}));
  });
}

void ui_routes::add_changing_routes(httplib::Server& server) {
  server.Post("/api/write", [this](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    const std::string kind = request.get_param_value("kind");
    // kind becomes part of the command's name below, so it must be one of these two; offset and
    // value go on as text for the command to judge.
    if (!named_entry(request, "name_hex", &name) || (kind != "uint" && kind != "float")) {
      return bad_request(response);
    }
    // The "--" keeps a name that begins with '-' from being taken for an option.
    answer_command(response, run_command({"write_" + kind, "--", name,
                                          request.get_param_value("offset"),
                                          request.get_param_value("value")}));
  });
  server.Post("/api/remove", [this](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    if (!named_entry(request, "name_hex", &name)) return bad_request(response);
    answer_command(response, run_command({"remove_file", "--", name}));
  });
  server.Post("/api/rename", [this](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    if (!named_entry(request, "name_hex", &name)) return bad_request(response);
    answer_command(response,
                   run_command({"rename_file", "--", name, request.get_param_value("new")}));
  });
  server.Post("/api/restore", [this](const httplib::Request& request, httplib::Response& response) {
    std::string name;
    // A restore not narrowed to one entry runs only when the parameter is absent. One that is
    // present but empty or malformed gets a 400, so a damaged name does not widen the restore.
    if (!request.has_param("name_hex")) return answer_command(response, run_command({"restore"}));
    if (!named_entry(request, "name_hex", &name)) return bad_request(response);
    // -i takes a pattern, so an unwrapped "a*.bin" would pick "ab.bin" as well.
    answer_command(response, run_command({"restore", "-i", literal_pattern(name)}));
  });
  add_upload_routes(server);
}

void ui_routes::add_upload_routes(httplib::Server& server) {
  // With a ContentReader, httplib hands over the body unread, so a bad name is refused before the
  // upload is taken in.
  server.Post("/api/replace", [this](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& body) {
    std::string name;
    if (!named_entry(request, "name_hex", &name)) return bad_request(response);
    answer_command(response, run_with_upload(body, {"replace_file", "--", name, ""}));
  });
  server.Post("/api/add", [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& body) {
    // A new entry's name comes as plain text, where the routes for existing entries take the
    // name's bytes in hex.
    const std::string name = request.get_param_value("name");
    if (name.empty()) return bad_request(response);
    answer_command(response, run_with_upload(body, {"add_file", "--", name, ""}));
  });
}

}  // namespace vkz
