// Who may use the page: a request that carries the run's token, sent to the
// loopback address by its own name (so that a name of some other site that
// resolves to 127.0.0.1 does not reach it), and, when it changes anything,
// sent from the page itself (so that another site's form cannot post to it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vkz {

class page_guard {
 public:
  page_guard(std::string token, uint16_t port);

  const std::string& token() const { return token_; }

  // Whether the Host header names this server: 127.0.0.1:PORT or
  // localhost:PORT.
  bool host_allowed(std::string_view host) const;
  // Whether `token` is the run's, compared in a time that does not tell how
  // much of it matched.
  bool token_allowed(std::string_view token) const;
  // Whether the Origin of a changing request is the page's own.
  bool origin_allowed(std::string_view origin) const;

 private:
  std::string token_;
  std::string port_;
};

// 128 random bits from the system, as 32 lowercase hex digits; empty when the
// system gave none.
std::string new_page_token();

}  // namespace vkz
