// The page served through cpp-httplib: a few routes that read the archive
// as the reading commands do, and routes that change it by running the
// tool's own commands, each as a run of its own that takes the archive's
// lock as the command always does.
#include "page_server.h"

#include <httplib.h>

#include <mutex>

#include "page_guard.h"
#include "ui_routes.h"

namespace vkz {
namespace {

void refuse(httplib::Response& response, const char* why) {
  response.status = 403;
  response.set_content(why, "text/plain; charset=utf-8");
}

// The checks every request passes before any route sees it.
httplib::Server::HandlerResponse check_request(const page_guard& guard,
                                               const httplib::Request& request,
                                               httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  if (!guard.host_allowed(request.get_header_value("Host"))) {
    refuse(response, "wrong host\n");
    return httplib::Server::HandlerResponse::Handled;
  }
  std::string token = request.get_header_value("X-Token");
  if (token.empty()) token = request.get_param_value("token");
  if (!guard.token_allowed(token)) {
    refuse(response, "no token\n");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (request.method != "GET" && request.method != "HEAD" &&
      !guard.origin_allowed(request.get_header_value("Origin"))) {
    refuse(response, "wrong origin\n");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

bool bind(httplib::Server& server, uint16_t wanted, uint16_t* port) {
  if (wanted == 0) {
    const int bound = server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return false;
    *port = static_cast<uint16_t>(bound);
    return true;
  }
  *port = wanted;
  return server.bind_to_port("127.0.0.1", wanted);
}

}  // namespace

int serve_ui(const ui_options& options, message_sink& out) {
  const std::string token = new_page_token();
  if (token.empty()) {
    out << "unable to make the page's token\n";
    return -1;
  }
  httplib::Server server;
  uint16_t port = 0;
  if (!bind(server, options.port, &port)) {
    out << "unable to listen on 127.0.0.1:" << std::to_string(options.port) << '\n';
    return -1;
  }
  const page_guard guard(token, port);
  server.set_pre_routing_handler(
      [&guard](const httplib::Request& request, httplib::Response& response) {
        return check_request(guard, request, response);
      });
  ui_routes routes(options.program);
  if (!routes.open(out)) return -1;
  routes.add_to(server);
  const std::string address =
      "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  out << "open " << address << " in a browser; Ctrl-C ends\n";
  out.flush_through();
  if (options.open_browser) routes.open_in_browser(address);
  if (!server.listen_after_bind()) {
    out << "unable to listen on 127.0.0.1:" << std::to_string(port) << '\n';
    return -1;
  }
  return 0;
}

}  // namespace vkz
