// Running as if started in another folder (-C DIR).
#ifndef VKZ_BASE_WORKING_DIRECTORY_H_
#define VKZ_BASE_WORKING_DIRECTORY_H_

#include <string>

namespace vkz {

// Makes `path` the current directory; false, with nothing changed, if it is
// not a folder that can be entered.
bool enter_directory(const std::string& path);

}  // namespace vkz

#endif  // VKZ_BASE_WORKING_DIRECTORY_H_
