/*
 * Compares a request's host, token and origin with strings built from the run's token and port,
 * and draws such a token from the system's random bytes.
 */
#include "page_guard.h"

#include <utility>

#include "base/process.h"
#include "tool/ui/ui_json.h"

namespace vkz {

page_guard::page_guard(std::string token, uint16_t port)
    : token_(std::move(token)), port_(std::to_string(port)) {}

bool page_guard::host_allowed(std::string_view host) const {
  return host == "127.0.0.1:" + port_ || host == "localhost:" + port_;
}

bool page_guard::token_allowed(std::string_view token) const {
  // An empty token_ admits nobody; otherwise a request without a token would match it.
  if (token.size() != token_.size() || token_.empty()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Differences pile up without an early exit, whichever byte differs.
    differs |= static_cast<unsigned char>(token[i] ^ token_[i]);
  }
  return differs == 0;
}

bool page_guard::origin_allowed(std::string_view origin) const {
  return origin == "http://127.0.0.1:" + port_ || origin == "http://localhost:" + port_;
}

std::string new_page_token() {
  unsigned char bits[16];
  if (!system_random_bytes(bits, sizeof bits)) return std::string();
  return hex_text(std::string_view(reinterpret_cast<const char*>(bits), sizeof bits));
}

}  // namespace vkz
