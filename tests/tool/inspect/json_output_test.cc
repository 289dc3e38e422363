// End to end: --json of list_files, info and changes. Each document is
// checked as written, and parsed back by Python's json module where Python
// is at hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/python_check.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::backup_bytes;
using testing::failure_status;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::write_file;

// Keeps the archive's specification so that expected documents can be built from the offsets the
// entries really got. A test has to call write_archive before offset_of or place_of, which read
// what it stored in spec_. The ASSERT_TRUE inside write_archive returns from that helper alone
// when it fails; the calling test runs on.
class json_output_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes; the entries' offsets are resolved in spec_.
  void write_archive(std::vector<testing::fixture_entry> entries) {
    spec_.part_size = 256;
    spec_.entries = std::move(entries);
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }
  uint64_t offset_of(std::size_t entry) const { return *spec_.entries[entry].offset; }
  // The "size", "part" and "offset" fields of entry `entry`.
  std::string place_of(std::size_t entry) const {
    const uint64_t offset = offset_of(entry);
    // Offsets count through all parts as one space: 480 gives part 1 and offset 224 within it,
    // written as datafile.vkz1 and 224. Part 0 has no number in its name. The 256 has to stay
    // equal to the part_size set in write_archive.
    const uint64_t part = offset / 256;
    // The text begins with a comma and ends with the closing brace, so the caller puts the name
    // fields, name_bytes included, in front of it and adds nothing to the object afterwards.
    return ",\"size\":" + std::to_string(spec_.entries[entry].data.size()) +
           ",\"part\":\"datafile.vkz" + (part == 0 ? "" : std::to_string(part)) +
           "\",\"offset\":" + std::to_string(offset % 256) + "}";
  }

  testing::fixture_archive spec_;
};

TEST_F(json_output_test, TheListingHoldsEveryNameAndWhereItLies) {
  // The last name is written as two literals because a hex escape takes in every hex digit that
  // follows: the 'b' of "byte" would otherwise become part of \x9B.
  write_archive({{"a.bin", testing::pattern_bytes(64, 1)},
                 {"dir\\cross", testing::pattern_bytes(67, 2), 480},
                 {"say \"hi\"", "q"},
                 {"line\nbreak\t\x1B[31mred\x7F", "l"},
                 {"caf\xC3\xA9/\xC2\x9B", "c"},
                 {"lone\x9B" "byte\xE2\x82", "b"}});
  const run_result result = run_vkz_tool({"list_files", "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  // The stored '\' appears as '/'. Quotes, control characters, 0x7F and U+009B are escaped, while
  // a printable character such as \xC3\xA9 stays as its UTF-8 bytes. In the last name the stray
  // 0x9B gives one U+FFFD and the cut sequence E2 82 gives one more, not two, so name_bytes is
  // needed to recover the eleven original bytes.
  const std::string document =
      "{\"entries\":[\n"
      "{\"name\":\"a.bin\"" + place_of(0) + ",\n"
      "{\"name\":\"dir/cross\"" + place_of(1) + ",\n"
      "{\"name\":\"say \\\"hi\\\"\"" + place_of(2) + ",\n"
      "{\"name\":\"line\\nbreak\\t\\u001b[31mred\\u007f\"" + place_of(3) + ",\n"
      "{\"name\":\"caf\xC3\xA9/\\u009b\"" + place_of(4) + ",\n"
      "{\"name\":\"lone\xEF\xBF\xBD" "byte\xEF\xBF\xBD\",\"name_bytes\":\"6c6f6e659b62797465e282\"" +
      place_of(5) + "\n"
      "]}\n";
  EXPECT_EQ(result.output, document);
  // -l changes nothing with --json, and the patterns pick as ever.
  EXPECT_EQ(run_vkz_tool({"list_files", "-l", "--json"}).output, document);
  // The pattern "dir" picks the entry below that folder. With a single entry left there must be no
  // comma after it, or the document would not parse.
  EXPECT_EQ(run_vkz_tool({"list_files", "--json", "-i", "dir", "-x", "*.bin"}).output,
            "{\"entries\":[\n{\"name\":\"dir/cross\"" + place_of(1) + "\n]}\n");
#ifndef _WIN32
  const std::string read_back = testing::json_as_python_reads_it(result.output);
  // GTEST_SKIP returns from the test, so the checks that need Python stand last, after the exact
  // comparisons have run.
  if (read_back == testing::no_python) GTEST_SKIP() << "no python3";
  // The text read back has its keys in sorted order, and name_bytes would sort between name and
  // offset. Finding offset right after name therefore also shows that a valid UTF-8 name carries
  // no name_bytes.
  EXPECT_NE(read_back.find("{\"name\": \"say \\\"hi\\\"\", \"offset\": "), std::string::npos)
      << read_back;
  EXPECT_NE(read_back.find("\"name\": \"line\\nbreak\\t\\u001b[31mred\\u007f\""), std::string::npos);
  EXPECT_NE(read_back.find("\"name\": \"caf\\u00e9/\\u009b\""), std::string::npos);
  EXPECT_NE(read_back.find("\"name\": \"lone\\ufffdbyte\\ufffd\", \"name_bytes\": "
                           "\"6c6f6e659b62797465e282\""),
            std::string::npos)
      << read_back;
  EXPECT_NE(read_back.find("{\"entries\": [{\"name\": \"a.bin\", \"offset\": " +
                           std::to_string(offset_of(0)) +
                           ", \"part\": \"datafile.vkz\", \"size\": 64}, "),
            std::string::npos)
      << read_back;
#endif
}

TEST_F(json_output_test, AnEmptyListingAndItsMessagesOnStandardError) {
  write_archive({});
  run_result result = run_vkz_tool({"list_files", "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "{\"entries\":[\n]}\n");
  // A pattern that picks nothing: the document is whole, the message apart.
  result = run_vkz_tool({"list_files", "--json", "-i", "nomatch"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "{\"entries\":[\n]}\n");
  EXPECT_EQ(result.errors, "no entry matches nomatch\n");
  // A rejected option must leave standard output empty, not holding the start of a document. Only
  // the beginning of the error text is compared, so more may follow the first message.
  for (const char* command : {"list_files", "info", "changes"}) {
    SCOPED_TRACE(command);
    result = run_vkz_tool({command, "--json", "--bogus"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.errors.starts_with("unknown option --bogus\n")) << result.errors;
  }
  std::filesystem::remove(work() / "datafile.vkz");
  result = run_vkz_tool({"info", "--json"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.errors, "");
}

#ifndef _WIN32
// Names of random bytes, UTF-8 or not: each "name" is what Python's
// "replace" decoding makes of the name's bytes, and "name_bytes" is there,
// giving those bytes, exactly when they are not UTF-8.
TEST_F(json_output_test, NamesOfAnyBytesReadBackAsPythonDecodesThem) {
  // The seed is fixed and the raw generator output is reduced with %, not with a library
  // distribution whose results may differ between implementations, so each run builds the same
  // names.
  std::mt19937 generator(39);
  // The first eight pieces are well-formed UTF-8 of one to four bytes. The last three have the
  // shape of UTF-8 but are invalid: a surrogate, an overlong form and a value above U+10FFFF.
  const std::string pieces[] = {"a", "Z", "/", "\"", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\xC2\x9B", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
  std::vector<testing::fixture_entry> entries;
  std::string names_in_hex;
  constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 300; ++i) {
    // The prefix keeps a name from being empty even when no piece is added. An empty name would
    // give a blank line in names_in_hex, which the script's split() drops, and the counts would no
    // longer agree.
    std::string name(1, 'n');
    name += std::to_string(i);
    const int length = static_cast<int>(generator() % 8);
    for (int k = 0; k < length; ++k) {
      if (generator() % 3 == 0) {
        // Any byte but the NUL that ends a name and the '\' shown as '/'.
        const auto byte = static_cast<char>(1 + generator() % 255);
        name += byte == '\\' ? 'x' : byte;
      } else {
        const std::string& piece = pieces[generator() % std::size(pieces)];
        // A piece cut short now and then.
        name += piece.substr(0, generator() % 4 == 0 ? piece.size() - 1 : piece.size());
      }
    }
    // The cast matters where char is signed: a byte such as 0xC3 would be negative and index
    // before the start of hex. As unsigned it gives 'c' and then '3'.
    for (const char c : name) {
      names_in_hex += hex[static_cast<unsigned char>(c) >> 4];
      names_in_hex += hex[static_cast<unsigned char>(c) & 0xF];
    }
    names_in_hex += '\n';
    entries.emplace_back(name, "x");
  }
  write_archive(std::move(entries));
  const run_result result = run_vkz_tool({"list_files", "--json"});
  ASSERT_EQ(result.status, 0);
  // The script reads the document as strict UTF-8, so a raw invalid byte in the output fails at
  // once. Entries and names are paired by position, which also checks that the listing keeps the
  // table's order. The closing line says "some" only when valid and invalid names both occurred,
  // so neither branch can go untested.
  const std::string verdict = testing::run_python(
      "import json, sys\n"
      "with open(sys.argv[1], encoding='utf-8') as f: d = json.load(f)\n"
      "names = [bytes.fromhex(line) for line in open(sys.argv[2]).read().split()]\n"
      "assert len(d['entries']) == len(names), len(d['entries'])\n"
      "bad = 0\n"
      "for entry, raw in zip(d['entries'], names):\n"
      "    assert entry['name'] == raw.decode('utf-8', 'replace'), (entry, raw)\n"
      "    try:\n"
      "        raw.decode('utf-8')\n"
      "        assert 'name_bytes' not in entry, entry\n"
      "    except UnicodeDecodeError:\n"
      "        assert bytes.fromhex(entry['name_bytes']) == raw, (entry, raw)\n"
      "        bad += 1\n"
      "print(len(names), 'names,', 'some' if 0 < bad < len(names) else 'not a mix')\n",
      result.output, names_in_hex);
  if (verdict == testing::no_python) GTEST_SKIP() << "no python3";
  EXPECT_EQ(verdict, "300 names, some\n");
}
#endif

TEST_F(json_output_test, InfoTellsThePartsEntriesAndTheBackup) {
  write_archive({{"a.bin", testing::pattern_bytes(64, 1)},
                 {"c.bin", testing::pattern_bytes(64, 3), 400},
                 {"d.bin", testing::pattern_bytes(10, 4), 520}});
  const uint64_t a = offset_of(0);
  // The parts hold 256 + 256 + 18 = 530 bytes and the entries 64 + 64 + 10 = 138. The header and
  // table take 114 more, which leaves 278 unreferenced.
  const std::string head =
      "{\"parts\":[{\"name\":\"datafile.vkz\",\"size\":256},{\"name\":\"datafile.vkz1\","
      "\"size\":256},{\"name\":\"datafile.vkz2\",\"size\":18}],\"part_size\":256,\"entries\":3,"
      "\"unreferenced\":278,\"entry_bytes\":138,\"backup\":";
  // In the second case a and a + 4 lie in a.bin and 400 in c.bin, so five values touch two
  // entries; offset 8 counts under table and 5000 under outside. A backup cut short reports its
  // state without any counts, and info still succeeds.
  const struct {
    std::string backup;  // empty: no backup.tmp
    std::string written;
  } cases[] = {
      {"", "{\"state\":\"none\",\"values\":0,\"entries\":0,\"table\":0,\"outside\":0}"},
      // A record past the parts is outside; one in the header is the table's.
      {backup_bytes({{8, 0}, {a, 1}, {a + 4, 2}, {400, 3}, {5000, 4}}),
       "{\"state\":\"recorded\",\"values\":5,\"entries\":2,\"table\":1,\"outside\":1}"},
      {backup_bytes({{a, 1}}).substr(0, 15), "{\"state\":\"damaged\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Clearing the previous backup keeps each case independent of the order in which they are
    // listed.
    std::filesystem::remove(work() / "backup.tmp");
    if (!c.backup.empty()) write_file(work() / "backup.tmp", c.backup);
    const run_result result = run_vkz_tool({"info", "--json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, head + c.written + "}\n");
    EXPECT_EQ(result.errors, "");
  }
  std::filesystem::remove(work() / "backup.tmp");
  // The file has to be removed first, since a folder cannot be created where a file of that name
  // exists. The fields about the archive stay the same; only the backup's state changes.
  std::filesystem::create_directory(work() / "backup.tmp");
  const run_result result = run_vkz_tool({"info", "--json"});
  EXPECT_EQ(result.output, head + "{\"state\":\"unreadable\",\"reason\":\"is a folder\"}}\n");
#ifndef _WIN32
  const std::string read_back = testing::json_as_python_reads_it(result.output);
  if (read_back == testing::no_python) GTEST_SKIP() << "no python3";
  EXPECT_EQ(read_back,
            "{\"backup\": {\"reason\": \"is a folder\", \"state\": \"unreadable\"}, "
            "\"entries\": 3, \"entry_bytes\": 138, \"part_size\": 256, \"parts\": [{\"name\": "
            "\"datafile.vkz\", \"size\": 256}, {\"name\": \"datafile.vkz1\", \"size\": 256}, "
            "{\"name\": \"datafile.vkz2\", \"size\": 18}], \"unreferenced\": 278}\n");
#endif
}

TEST_F(json_output_test, ChangesTellEveryRecordedValue) {
  // "far.bin" lies past the last part: its value now cannot be read.
  write_archive({{"a.bin", std::string(16, '\0')},
                 {"weird\x9B.bin", testing::fixed32_bytes(7)},
                 {"c.bin", testing::fixed32_bytes(0x3FC00000u), 400},
                 {"far.bin", "", 2000, 8}});
  const uint64_t a = offset_of(0);
  const uint64_t weird = offset_of(1);
  // The values are picked for their reading as floats: 0x80000000 is -0.0, 0x7F800001 a NaN,
  // 0xFF800000 minus infinity and 0x40000000 is 2. The offsets reach the header, four entries and
  // a place outside them all.
  write_file(work() / "backup.tmp",
             backup_bytes({{8, 0}, {a, 0x80000000u}, {a + 4, 0x7F800001u}, {a + 8, 0xFF800000u},
                           {weird, 9}, {400, 0x40000000u}, {2000, 1}, {5000, 5}}));
  const std::string outside_message = "backup record at offset 5000 is outside every entry\n";
  const std::string unreadable_message = "unable to read entry far.bin\n";
  const std::string weird_name =
      "\"name\":\"weird\xEF\xBF\xBD.bin\",\"name_bytes\":\"77656972649b2e62696e\"";
  run_result result = run_vkz_tool({"changes", "--json"});
  EXPECT_EQ(result.status, failure_status);
  // The messages follow the order of the records, 2000 before 5000, and go to standard error
  // alone, so the document stays complete although the command fails.
  EXPECT_EQ(result.errors, unreadable_message + outside_message);
  const auto at = [](uint64_t offset) { return std::to_string(offset); };
  // The form of an object depends on where its record lies: one in the header has table in place
  // of a name, one in an unreadable entry has null for now, and one outside every entry has
  // neither a name nor a current value. All eight count in recorded_values.
  EXPECT_EQ(result.output,
            "{\"changes\":[\n"
            "{\"table\":true,\"offset\":8,\"archive_offset\":8,\"recorded\":0,\"now\":256},\n"
            "{\"name\":\"a.bin\",\"offset\":0,\"archive_offset\":" + at(a) +
            ",\"recorded\":2147483648,\"now\":0},\n"
            "{\"name\":\"a.bin\",\"offset\":4,\"archive_offset\":" + at(a + 4) +
            ",\"recorded\":2139095041,\"now\":0},\n"
            "{\"name\":\"a.bin\",\"offset\":8,\"archive_offset\":" + at(a + 8) +
            ",\"recorded\":4286578688,\"now\":0},\n"
            "{" + weird_name + ",\"offset\":0,\"archive_offset\":" + at(weird) +
            ",\"recorded\":9,\"now\":7},\n"
            "{\"name\":\"c.bin\",\"offset\":0,\"archive_offset\":400,\"recorded\":1073741824,"
            "\"now\":1069547520},\n"
            "{\"name\":\"far.bin\",\"offset\":0,\"archive_offset\":2000,\"recorded\":1,"
            "\"now\":null},\n"
            "{\"archive_offset\":5000,\"recorded\":5,\"outside\":true}\n"
            "],\"recorded_values\":8}\n");
  // As floats, and only the values in the entries picked.
  result = run_vkz_tool({"changes", "--json", "--float", "-i", "*.bin", "-x", "far.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  // Picking by name drops the header record, the one outside and far.bin, leaving five values and
  // no messages. JSON has no numbers for NaN and infinity, so they are written as strings. The
  // integers 9 and 7 turn into tiny denormal floats, 1.3e-44 and 1e-44.
  const std::string as_floats =
      "{\"changes\":[\n"
      "{\"name\":\"a.bin\",\"offset\":0,\"archive_offset\":" + at(a) +
      ",\"recorded\":-0.0,\"now\":0},\n"
      "{\"name\":\"a.bin\",\"offset\":4,\"archive_offset\":" + at(a + 4) +
      ",\"recorded\":\"nan(0x1)\",\"now\":0},\n"
      "{\"name\":\"a.bin\",\"offset\":8,\"archive_offset\":" + at(a + 8) +
      ",\"recorded\":\"-inf\",\"now\":0},\n"
      "{" + weird_name + ",\"offset\":0,\"archive_offset\":" + at(weird) +
      ",\"recorded\":1.3e-44,\"now\":1e-44},\n"
      "{\"name\":\"c.bin\",\"offset\":0,\"archive_offset\":400,\"recorded\":2,\"now\":1.5}\n"
      "],\"recorded_values\":5}\n";
  EXPECT_EQ(result.output, as_floats);
  result = run_vkz_tool({"changes", "--json", "-i", "nomatch"});
  EXPECT_EQ(result.output, "{\"changes\":[\n],\"recorded_values\":0}\n");
  EXPECT_EQ(result.errors, "no entry matches nomatch\n");
#ifndef _WIN32
  // This parses as_floats because result has since been replaced by the run that matched nothing.
  const std::string read_back = testing::json_as_python_reads_it(as_floats);
  if (read_back == testing::no_python) GTEST_SKIP() << "no python3";
  // The fraction in -0.0 keeps the sign: Python reads a bare -0 as the integer 0.
  EXPECT_NE(read_back.find("{\"archive_offset\": " + at(a) +
                           ", \"name\": \"a.bin\", \"now\": 0, \"offset\": 0, \"recorded\": -0.0}"),
            std::string::npos)
      << read_back;
  EXPECT_NE(read_back.find("\"recorded\": \"nan(0x1)\""), std::string::npos);
  EXPECT_NE(read_back.find("\"name\": \"weird\\ufffd.bin\""), std::string::npos);
  EXPECT_NE(read_back.find("\"recorded_values\": 5}"), std::string::npos);
#endif
}

}  // namespace
}  // namespace vkz
