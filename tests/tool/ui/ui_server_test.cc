// End to end: the page's server, run as the user runs it (vkz_tool ui
// --no-browser in the archive's folder), asked over HTTP as a browser asks.
// What it changes is checked in the files, byte for byte.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace vkz {
namespace {

using testing::read_file;
using testing::snapshot_tree;

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += digits[static_cast<unsigned char>(c) >> 4];
    text += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

// A running `vkz_tool ui --no-browser`, its address read from its first line.
class running_page {
 public:
  explicit running_page(const std::vector<std::string>& more = {}) {
    int ends[2];
    if (pipe(ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    // Under the wrapper the tool's runs have, if any (a memory checker).
    std::vector<std::string> words = testing::tool_wrapper();
    words.insert(words.end(), {testing::vkz_tool_path(), "ui", "--no-browser"});
    words.insert(words.end(), more.begin(), more.end());
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    if (posix_spawnp(&process_, words[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) {
      process_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    char c = 0;
    while (read(ends[0], &c, 1) == 1 && c != '\n') first_line_ += c;
    output_ = ends[0];
    const std::size_t port_at = first_line_.find("127.0.0.1:");
    const std::size_t token_at = first_line_.find("?token=");
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = std::stoi(first_line_.substr(port_at + 10));
    token_ = first_line_.substr(token_at + 7, 32);
  }
  ~running_page() { stop(); }

  // Interrupts it as Ctrl-C does; its exit status as run_result gives it.
  int stop() {
    if (process_ <= 0) return -1;
    kill(process_, SIGINT);
    int status = 0;
    waitpid(process_, &status, 0);
    process_ = -1;
    close(output_);
    return WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  const std::string& first_line() const { return first_line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string with_token(std::string path) const {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
  }

  httplib::Result get(const std::string& path) const {
    httplib::Client client("127.0.0.1", port_);
    return client.Get(with_token(path).c_str());
  }
  httplib::Result post(const std::string& path, const std::string& body = std::string()) const {
    httplib::Client client("127.0.0.1", port_);
    const httplib::Headers headers{{"Origin", origin()}};
    return client.Post(with_token(path).c_str(), headers, body, "application/octet-stream");
  }

 private:
  pid_t process_ = -1;
  int output_ = -1;
  std::string first_line_;
  int port_ = 0;
  std::string token_;
};

class ui_server_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 4096;
    spec_.entries = {{"units\\tank.bin", testing::pattern_bytes(64, 1)},
                     {"units\\jeep.bin", testing::pattern_bytes(40, 2)},
                     {"a*[b].txt", testing::pattern_bytes(16, 3)},
                     {"readme.txt", "hello"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    pristine_ = snapshot_tree(work());
  }

  testing::fixture_archive spec_;
  std::map<std::string, std::string> pristine_;
};

TEST_F(ui_server_test, PrintsItsAddressAndEndsOnInterrupt) {
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  EXPECT_EQ(page.first_line(), "open http://127.0.0.1:" + std::to_string(page.port()) +
                                   "/?token=" + page.token() + " in a browser; Ctrl-C ends");
  EXPECT_EQ(page.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(page.stop(), 1000 + SIGINT);
  EXPECT_EQ(snapshot_tree(work()), pristine_);
}

TEST_F(ui_server_test, WithoutThePagesServerBesideItTheToolSaysSo) {
  // A copy of the tool alone in a folder: no vkz_page_server beside it.
  const std::filesystem::path alone = work().parent_path() / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(testing::vkz_tool_path(), alone / "vkz_tool");
  const testing::run_result result =
      testing::run_built_program((alone / "vkz_tool").string(), {"ui", "--no-browser"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.output, "this build has no ui\n");
  EXPECT_EQ(snapshot_tree(work()), pristine_);
}

TEST_F(ui_server_test, RefusesRequestsWithoutTheTokenTheHostOrTheOrigin) {
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  httplib::Client client("127.0.0.1", page.port());
  const std::string write = "/api/write?kind=uint&name_hex=" + hex("readme.txt") +
                            "&offset=0&value=7";
  struct refused_case {
    const char* what;
    std::string path;
    httplib::Headers headers;
  };
  const std::vector<refused_case> cases = {
      {"no token", write, {{"Origin", page.origin()}}},
      {"another token", write + "&token=" + std::string(32, '0'), {{"Origin", page.origin()}}},
      {"no origin", page.with_token(write), {}},
      {"another site", page.with_token(write), {{"Origin", "http://example.com"}}},
      {"another host name", page.with_token(write),
       {{"Origin", page.origin()}, {"Host", "rebound.example:" + std::to_string(page.port())}}},
  };
  for (const refused_case& refused : cases) {
    const httplib::Result result = client.Post(refused.path.c_str(), refused.headers, "", "text/plain");
    ASSERT_TRUE(result) << refused.what;
    EXPECT_EQ(result->status, 403) << refused.what;
  }
  const httplib::Result listing = client.Get("/api/entries?folder_hex=");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 403);
  EXPECT_EQ(snapshot_tree(work()), pristine_);
  // With all three, the same request writes.
  const httplib::Result allowed = page.post(write);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  EXPECT_EQ(read_file(work() / "datafile.vkz").substr(spec_.entries[3].offset.value(), 4),
            std::string("\x07\0\0\0", 4));
}

TEST_F(ui_server_test, ListsAFolderAPageAtATime) {
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  const httplib::Result top = page.get("/api/entries?folder_hex=");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->body,
            "{\"folder\":\"\",\"folder_hex\":\"\",\"page\":0,\"page_size\":200,\"children\":3,"
            "\"entries\":4,\"bytes\":125,\"items\":[{\"folder\":\"units/\",\"folder_hex\":\"" +
                hex("units/") +
                "\",\"entries\":2,\"bytes\":104},{\"entry\":\"a*[b].txt\",\"entry_hex\":\"" +
                hex("a*[b].txt") + "\",\"base\":\"a*[b].txt\",\"size\":16,\"offset\":" +
                std::to_string(spec_.entries[2].offset.value()) +
                "},{\"entry\":\"readme.txt\",\"entry_hex\":\"" + hex("readme.txt") +
                "\",\"base\":\"readme.txt\",\"size\":5,\"offset\":" +
                std::to_string(spec_.entries[3].offset.value()) + "}]}");
  const httplib::Result units = page.get("/api/entries?folder_hex=" + hex("units/") +
                                         "&filter=**/tank*");
  ASSERT_TRUE(units);
  EXPECT_NE(units->body.find("\"entries\":1,"), std::string::npos) << units->body;
  EXPECT_NE(units->body.find("\"base\":\"tank.bin\""), std::string::npos) << units->body;
  EXPECT_EQ(units->body.find("jeep"), std::string::npos) << units->body;
}

TEST_F(ui_server_test, ShowsAndDownloadsAnEntrysBytes) {
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  const httplib::Result bytes = page.get("/api/bytes?name_hex=" + hex("units/tank.bin") + "&offset=60");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->body, "{\"entry\":\"units/tank.bin\",\"entry_hex\":\"" + hex("units/tank.bin") +
                             "\",\"size\":64,\"offset\":60,\"hex\":\"" +
                             hex(spec_.entries[0].data.substr(60)) + "\"}");
  const httplib::Result download = page.get("/api/download?name_hex=" + hex("units/jeep.bin"));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, spec_.entries[1].data);
  const httplib::Result missing = page.get("/api/bytes?name_hex=" + hex("nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 409);
  EXPECT_EQ(missing->body, "{\"status\":255,\"output\":\"file not found in arch: nothing\\n\"}");
}

TEST_F(ui_server_test, ChangesAreTheCommandsOwnAndRestoreUndoesThem) {
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  const std::string edited = spec_.entries[1].data.substr(0, 36) + "EDIT";
  const httplib::Result replaced = page.post("/api/replace?name_hex=" + hex("units/jeep.bin"), edited);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->body.find("replaced 1 of 10 values in units/jeep.bin\\n"), std::string::npos)
      << replaced->body;
  const httplib::Result wrote =
      page.post("/api/write?kind=float&name_hex=" + hex("a*[b].txt") + "&offset=4&value=1.5");
  ASSERT_TRUE(wrote);
  EXPECT_NE(wrote->body.find("\"status\":0"), std::string::npos) << wrote->body;
  const uint64_t jeep = spec_.entries[1].offset.value();
  EXPECT_EQ(read_file(work() / "datafile.vkz").substr(jeep, 40), edited);
  // Only the uploaded file's own copy was kept, and it is gone.
  EXPECT_EQ(snapshot_tree(work()).size(), pristine_.size() + 1);
  // One entry back by its name, the '*' and '[' in it taken literally.
  const httplib::Result one = page.post("/api/restore?name_hex=" + hex("a*[b].txt"));
  ASSERT_TRUE(one);
  EXPECT_NE(one->body.find("\"status\":0"), std::string::npos) << one->body;
  EXPECT_EQ(read_file(work() / "datafile.vkz").substr(jeep, 40), edited);
  const httplib::Result all = page.post("/api/restore");
  ASSERT_TRUE(all);
  EXPECT_NE(all->body.find("\"status\":0"), std::string::npos) << all->body;
  EXPECT_EQ(page.stop(), 1000 + SIGINT);
  expect_restored(pristine_);
}

TEST_F(ui_server_test, AddsRenamesAndRemovesAsTheCommandsDo) {
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  const httplib::Result added = page.post("/api/add?name=units%2Fnew.bin", "NEWBYTES");
  ASSERT_TRUE(added);
  EXPECT_NE(added->body.find("\"status\":0"), std::string::npos) << added->body;
  EXPECT_NE(added->body.find("added units/new.bin: 8 bytes at offset "), std::string::npos)
      << added->body;
  const httplib::Result renamed =
      page.post("/api/rename?name_hex=" + hex("readme.txt") + "&new=docs/readme.txt");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->body, "{\"status\":0,\"output\":\"renamed readme.txt to docs/readme.txt\\n\"}");
  const httplib::Result removed = page.post("/api/remove?name_hex=" + hex("units/jeep.bin"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->body, "{\"status\":0,\"output\":\"removed units/jeep.bin\\n\"}");
  const httplib::Result refused = page.post("/api/add?name=..%2Fout.bin", "X");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "{\"status\":255,\"output\":\"unsafe entry name: ../out.bin\\n\"}");
  const httplib::Result listing = page.get("/api/entries?folder_hex=" + hex("units/"));
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->body.find("\"base\":\"new.bin\",\"size\":8,"), std::string::npos)
      << listing->body;
  EXPECT_EQ(listing->body.find("jeep"), std::string::npos) << listing->body;
  const httplib::Result download = page.get("/api/download?name_hex=" + hex("units/new.bin"));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, "NEWBYTES");
  ASSERT_TRUE(page.post("/api/restore"));
  EXPECT_EQ(page.stop(), 1000 + SIGINT);
  // Every original byte is back; what the space grew by stays, unreferenced.
  for (const auto& [name, bytes] : pristine_) {
    EXPECT_EQ(read_file(work() / name).substr(0, bytes.size()), bytes) << name;
  }
}

// The page in a real browser: the system's Chromium driven by
// tests/tool/ui/browser/page_test.mjs (puppeteer-core, installed there by
// .ci/install-deps). Its lines are printed; the files are checked here.
class page_in_browser_test : public ui_server_test {
 protected:
  // Runs the script's `step` against `page`; false, after its lines, when a
  // check in it failed.
  bool run_step(const running_page& page, const std::string& step) {
    // Node itself, never under the wrapper the tool's runs may have (a
    // memory checker): only the tool is checked here.
    const std::string command = "node '" + std::string(VKZ_PAGE_TEST_DIR) + "/page_test.mjs' '" +
                                page.origin() + "/?token=" + page.token() + "' " + step + " 2>&1";
    std::FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return false;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, output)) > 0;) {
      std::cout.write(buffer, static_cast<std::streamsize>(got));
    }
    return pclose(output) == 0;
  }
};

TEST_F(page_in_browser_test, EditsAValueAndRestoresIt) {
  const char* chromium = std::getenv("VKZ_CHROMIUM");
  if (access(chromium != nullptr ? chromium : "/usr/bin/chromium", X_OK) != 0 ||
      access(VKZ_PAGE_TEST_DIR "/node_modules/puppeteer-core", R_OK) != 0) {
    GTEST_SKIP() << "no Chromium, or no puppeteer-core in " VKZ_PAGE_TEST_DIR
                    " (bash .ci/install-deps installs both)";
  }
  running_page page;
  ASSERT_GT(page.port(), 0) << page.first_line();
  ASSERT_TRUE(run_step(page, "edit"));
  const uint64_t tank = spec_.entries[0].offset.value();
  EXPECT_EQ(read_file(work() / "datafile.vkz").substr(tank, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(read_file(work() / "backup.tmp").size(), 16u);
  ASSERT_TRUE(run_step(page, "restore"));
  EXPECT_EQ(page.stop(), 1000 + SIGINT);
  expect_restored(pristine_);
}

}  // namespace
}  // namespace vkz
