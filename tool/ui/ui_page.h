// The page itself: one HTML document with its style and script, made here
// and served as it is, so that it works offline and loads nothing else.
#pragma once

#include <string_view>

namespace vkz {

std::string_view ui_page_html();

}  // namespace vkz
