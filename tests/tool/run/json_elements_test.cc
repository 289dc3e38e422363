// The sink that parts a task's element lines from its messages: however the
// text is cut into calls, elements reach the data with their separators and
// messages reach the messages whole.
#include "tool/run/json_elements.h"

#include <gtest/gtest.h>

#include <string>

namespace vkz {
namespace {

TEST(json_elements_test, ElementsAndMessagesArePartedWhereverTheTextIsCut) {
  const std::string text = std::string("\0{\"a\":1}\nunable to read entry x\n", 32) +
                           "reason: I/O error\n" + std::string("\0{\"b\":2}\n\0{}\n", 13);
  for (std::size_t cut = 1; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    buffer_sink data;
    buffer_sink messages;
    json_elements_sink elements(data, messages);
    for (std::size_t at = 0; at < text.size(); at += cut) {
      elements << std::string_view(text).substr(at, cut);
    }
    EXPECT_EQ(data.text(), "\n{\"a\":1},\n{\"b\":2},\n{}");
    EXPECT_EQ(messages.text(), "unable to read entry x\nreason: I/O error\n");
  }
  std::string line = "x";
  begin_json_element(line);
  EXPECT_EQ(line, std::string("x\0", 2));
}

}  // namespace
}  // namespace vkz
