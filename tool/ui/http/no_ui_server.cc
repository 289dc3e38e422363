// The ui of a build made without the HTTP library.
#include "tool/ui/ui_server.h"

namespace vkz {

int serve_ui(const ui_options& /*options*/, message_sink& out) {
  out << "this build has no ui\n";
  return -1;
}

}  // namespace vkz
