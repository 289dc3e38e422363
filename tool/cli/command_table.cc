/*
 * Holds the tool's commands as constant rows, each binding a word to its texts, its function and
 * the limits its run is held to, and finds a row by its word. A typed word goes through
 * find_command, while the texts and the completion walk command_rows, so which of the two tables a
 * row stands in decides whether users are shown it, not whether it runs. Both tables have static
 * storage and never change, so the row pointers and text views handed out here stay valid for the
 * whole program and need no lock. Rules that several commands share are written once as macros and
 * pasted into the rows' help.
 */
#include "tool/cli/command_table.h"

#include <cstring>
#include <string_view>

#include "tool/cli/help_text.h"
#include "tool/edit/edit_commands.h"
#include "tool/extract/extract_commands.h"
#include "tool/inspect/inspect_commands.h"
#include "tool/make/make_commands.h"
#include "tool/run/options.h"
#include "tool/ui/ui_commands.h"

namespace vkz {
namespace {

// A macro and not a constant, because adjacent string literals are joined while compiling and a
// variable cannot stand between them; the details of a row thus stay one plain literal inside a
// constexpr table. The text begins a line and ends with its own newline, so the literal before it
// in a row must end with \n too, or two sentences run together on one line. The four commands that
// read or write values at an offset share it; the upper limit it names, 4294967295, is 2^32 - 1,
// the largest unsigned 32-bit number.
#define VKZ_OFFSET_FORMS                                                                   \
  "OFFSET and COUNT are decimal or hexadecimal (0x10); OFFSET is 0 ... 4294967295, counted " \
  "from the entry's first byte.\n"
// Goes into the rows whose operand must name an entry that is there already. The help of add_file
// leaves it out and states its own rule instead, since its NAME must not be in the table yet and
// may be written with either kind of slash. Like the text above it is a whole line with its
// newline, so the two can follow each other directly, as they do in the help of read_float and
// read_uint.
#define VKZ_NAME_RULE \
  "NAME is matched exactly, case included, with '/' between folders, as list_files prints it.\n"
#define VKZ_PATTERN_RULE                                                                     \
  "PATTERNS: -i and -x pick entries by name, as list_files prints it. In a pattern '*' is\n"   \
  "any run of characters but '/', \"**\" any run including '/' (\"**/\" also no folder at\n"  \
  "all), '?' one character (of UTF-8) but '/', [abc] [a-z] [!abc] one of those or not; '\\'\n" \
  "means '/'; a '/' at the end means \"/**\"; case counts. A pattern selects an entry when\n"  \
  "it matches the whole name or a whole leading folder (\"units\" and \"units/\" select all\n" \
  "below units/). Write [*] for a literal '*'. With -i, an entry must match one\n"           \
  "and no -x; with only -x, none. An -i that selects no entry prints \"no entry matches\"\n" \
  "and the run ends with -1 once the rest is done.\n"

// The rows marked for the usage text make it, in this order, a blank line
// between commands.
constexpr command_row commands[] = {
    {"list_files", {"vkz_tool list_files"}, nullptr, "vkz_tool list_files [-i|-x PATTERN]... [-l] [-0] [--json]",
     "prints the name of every entry (or those picked), one a line",
     "Prints the name of every entry, or of those the patterns pick, one a line, in table\n"
     "order. On a terminal, control characters in a name are shown escaped (\\n, \\t, \\x1B);\n"
     "into a file or a pipe, or with -0, names are printed exactly as stored. With -l each\n"
     "line is \"SIZE PART OFFSET NAME\": the size in bytes, the part file that holds the\n"
     "entry's first byte and that byte's offset inside it. With --json the listing is one\n"
     "JSON document, {\"entries\":[...]}, an object a line with the entry's \"name\", \"size\",\n"
     "\"part\" and \"offset\" (see the README), and the messages go to standard error.\n"
     VKZ_PATTERN_RULE,
     list_files, true, archive_access::reads, option_patterns | option_long | option_null | option_json,
     archive::table_use::streamed, false,
     {0, 0, extra_operands::ignored}},
    {"extract_file", {"vkz_tool extract_file", "vkz_tool extract_file output_path"}, nullptr,
     "vkz_tool extract_file NAME [DIR]",
     "writes the entry NAME under its base name into DIR (made if missing), or here",
     "Writes the entry NAME under its base name into the folder DIR, made if missing, or into\n"
     "the current directory. An older file there is replaced whole once the new one is\n"
     "complete.\n" VKZ_NAME_RULE,
     extract_file, true, archive_access::reads, option_progress,
     archive::table_use::streamed, false,
     {1, 2, extra_operands::ignored}},
    {"extract_all", {"vkz_tool extract_all", "vkz_tool extract_all output_path"}, nullptr,
     "vkz_tool extract_all [-i|-x PATTERN]... [DIR [PATTERN]...]",
     "writes every entry (or those picked) under its full name into DIR, or here",
     "Writes every entry, or those the patterns pick, under its full name into the folder\n"
     "DIR, or into the current directory, making the folders it needs, and prints each name\n"
     "as it is written, in table order. Names that would leave DIR, and the archive's own\n"
     "files, are refused. A PATTERN after DIR picks entries as -i does.\n" VKZ_PATTERN_RULE,
     extract_all, true, archive_access::reads, option_quiet | option_jobs | option_patterns |
         option_progress,
     archive::table_use::indexed, false,
     {0, 1, extra_operands::selected}},
    {"compare", {"vkz_tool compare [DIR]"}, nullptr,
     "vkz_tool compare [-i|-x PATTERN]... [-N] [-q] [--json] [DIR]",
     "prints the files of DIR (or here) that differ from their entries; exits 1 if any does",
     "Compares every entry, or those the patterns pick, with the file its full name names in\n"
     "the folder DIR, or in the current directory, and prints a line for each that differs,\n"
     "in table order: \"M NAME\" for a file of another size or with other bytes, \"- NAME\" where\n"
     "no regular file is. With -N (--new) it then prints \"+ PATH\" for each regular file\n"
     "below DIR that no entry names, in bytewise order. Of several entries of one name the\n"
     "last is compared, as extract_all leaves it. Links are not followed. The exit status is\n"
     "0 when nothing differs, 1 when something does and -1 on a failure; -q prints no lines.\n"
     "With --json they are one JSON document (see the README), -q changing nothing, and the\n"
     "messages go to standard error.\n"
     VKZ_PATTERN_RULE,
     compare, false, archive_access::reads, option_quiet | option_jobs | option_patterns |
         option_new | option_json,
     archive::table_use::indexed, false,
     {0, 1, extra_operands::refused}},
    {"write_float",
     {"vkz_tool write_float filename offset value", "vkz_tool write_float filename offset value count"},
     "write", "vkz_tool write_float NAME OFFSET VALUE [COUNT]",
     "writes COUNT (default 1) 32-bit floats from OFFSET on in entry NAME; the old values go "
     "to backup.tmp",
     "Writes the 32-bit float VALUE COUNT times (default 1), one after another, from OFFSET on\n"
     "in the entry NAME. Before a byte changes, the value each offset held before its first\n"
     "patch is saved in backup.tmp, so that restore puts it back. Each value prints two\n"
     "report lines: the part file and offset written, and the new and the old value.\n"
     VKZ_OFFSET_FORMS
     "VALUE is any C floating-point literal within float range: 1.5, -2e3, inf, -inf,\n"
     "0x1p-3; or a NaN as read_float prints it: nan, -nan, or nan(0x1) ... nan(0x7fffff)\n"
     "and -nan(0x1) ... -nan(0x7fffff) with the low 23 bits, so that a signalling NaN or\n"
     "one with a payload keeps its four bytes.\n" VKZ_NAME_RULE,
     write_float, true, archive_access::changes, option_quiet | option_progress,
     archive::table_use::indexed, false,
     {3, 4, extra_operands::ignored}},
    {"write_uint",
     {"vkz_tool write_uint filename offset value", "vkz_tool write_uint filename offset value count"},
     "write", "vkz_tool write_uint NAME OFFSET VALUE [COUNT]",
     "the same with 32-bit integers",
     "Writes the 32-bit integer VALUE COUNT times (default 1), one after another, from OFFSET\n"
     "on in the entry NAME, as write_float does with floats.\n" VKZ_OFFSET_FORMS
     "VALUE is -2147483648 ... 4294967295, or hexadecimal up to 0xFFFFFFFF.\n" VKZ_NAME_RULE,
     write_uint, true, archive_access::changes, option_quiet | option_progress,
     archive::table_use::indexed, false,
     {3, 4, extra_operands::ignored}},
    {"restore", {"vkz_tool restore"}, nullptr, "vkz_tool restore [-i|-x PATTERN]... [PATTERN]...",
     "writes back every value the tool ever replaced (or those in entries picked), and forgets them",
     "Writes back every value that the patch commands ever replaced, in entries, the header\n"
     "and the table, in ascending offset order, syncs the parts and only then forgets them in\n"
     "backup.tmp. Each value prints the part file and offset written; the last line counts\n"
     "them. Once the table's layout changed (its entry count or size recorded), every record\n"
     "is written back, and restore runs even on a table that a killed run left half written.\n"
     "With patterns, only the values inside the entries picked and in their own table records\n"
     "are written back and forgotten; every other record stays in backup.tmp as it is; after a\n"
     "layout change patterns are refused and nothing changes. A PATTERN picks entries as -i\n"
     "does.\n" VKZ_PATTERN_RULE,
     restore, true, archive_access::changes, option_quiet | option_patterns | option_progress,
     archive::table_use::streamed, false,
     {0, 0, extra_operands::selected}, true},
    {"read_float",
     {"vkz_tool read_float filename offset", "vkz_tool read_float filename offset count"}, "read",
     "vkz_tool read_float NAME OFFSET [COUNT]",
     "prints COUNT (default 1) 32-bit floats from OFFSET on in entry NAME",
     "Prints COUNT (default 1) 32-bit floats from OFFSET on in the entry NAME, one\n"
     "\"OFFSET VALUE\" line each, in the shortest text that reads back as the same float.\n"
     VKZ_OFFSET_FORMS VKZ_NAME_RULE,
     read_float, false, archive_access::reads, 0,
     archive::table_use::streamed, false,
     {2, 3, extra_operands::refused}},
    {"read_uint",
     {"vkz_tool read_uint filename offset", "vkz_tool read_uint filename offset count"}, "read",
     "vkz_tool read_uint NAME OFFSET [COUNT]", "the same as unsigned 32-bit integers",
     "Prints COUNT (default 1) unsigned 32-bit integers from OFFSET on in the entry NAME, one\n"
     "\"OFFSET VALUE\" line each.\n" VKZ_OFFSET_FORMS VKZ_NAME_RULE,
     read_uint, false, archive_access::reads, 0,
     archive::table_use::streamed, false,
     {2, 3, extra_operands::refused}},
    {"apply", {"vkz_tool apply patch_list"}, nullptr, "vkz_tool apply LIST",
     "applies a patch list (a file, or - for standard input) as one step",
     "Applies the patch list LIST (a file, or - for standard input) as one step. Each line is\n"
     "\"uint|float NAME OFFSET VALUE [COUNT]\", or \"replace NAME FILE\", \"add NAME FILE\",\n"
     "\"remove NAME\" or \"rename OLD NEW\" (as the commands of those names; FILE relative to\n"
     "the list's folder, or to the current folder for -). Value lines take the entries as they\n"
     "are before the list and are written first; the others follow in the list's order. Names\n"
     "with blanks go in double quotes, with \\\" and \\\\ inside; empty lines and lines starting\n"
     "with # are skipped. Every line is checked before anything is written; the first that\n"
     "fails is named and nothing changes.\n",
     apply, false, archive_access::changes, option_quiet | option_progress,
     archive::table_use::streamed, false,
     {1, 1, extra_operands::refused}},
    {"info", {"vkz_tool info"}, nullptr, "vkz_tool info [--json]",
     "prints the parts and their sizes, the entries, the bytes none references, and what backup.tmp holds",
     "Prints the number of parts and each part's size, the header's part size, the number of\n"
     "entries, the bytes of the parts that neither the header and the table nor any entry\n"
     "covers (unreferenced), the sum of the entries' sizes, and what backup.tmp holds: none\n"
     "(no file), 0 records, its recorded values and the entries they lie in, those in the\n"
     "table, those outside every entry, that it is damaged, or that it cannot be read and\n"
     "why. With --json it is one JSON document (see the README).\n",
     info, false, archive_access::reads, option_json, archive::table_use::indexed, false,
     {0, 0, extra_operands::refused}, true},
    {"cat", {"vkz_tool cat filename"}, nullptr, "vkz_tool cat NAME",
     "writes the bytes of entry NAME to standard output, its messages to standard error",
     "Writes the bytes of the entry NAME to standard output and nothing else; its messages go\n"
     "to standard error.\n" VKZ_NAME_RULE,
     cat, false, archive_access::reads, 0, archive::table_use::streamed, true,
     {1, 1, extra_operands::refused}},
    {"replace_file", {"vkz_tool replace_file filename file"}, nullptr,
     "vkz_tool replace_file NAME FILE",
     "puts FILE (or - for standard input), an edited copy of entry NAME, in its place",
     "Puts FILE (or - for standard input), an edited copy of the entry NAME of any size, in\n"
     "its place. Of the same size or smaller, the 4-byte values that differ are recorded in\n"
     "backup.tmp and written, and a smaller size is written in the entry's record; a larger\n"
     "file is written past the end of the archive (filling the last part, then new parts) and\n"
     "the record points there. One patch run, so that restore undoes it.\n" VKZ_NAME_RULE,
     replace_file, false, archive_access::changes, option_quiet | option_progress,
     archive::table_use::indexed, false,
     {2, 2, extra_operands::refused}},
    {"add_file", {"vkz_tool add_file filename file"}, nullptr, "vkz_tool add_file NAME FILE",
     "adds FILE (or - for standard input) as a new entry NAME at the end of the table",
     "Adds FILE (or - for standard input) as the entry NAME, its record after the last one.\n"
     "Its bytes go past the end of the archive; the table grows in place, and the entries\n"
     "whose bytes lie where it grows are moved past the end first. One patch run, so that\n"
     "restore undoes it. NAME takes '/' or '\\' between folders (the table stores '\\'); it must\n"
     "not name an entry yet, and must be a name extraction takes.\n",
     add_file, false, archive_access::changes, 0, archive::table_use::streamed, false,
     {2, 2, extra_operands::refused}},
    {"remove_file", {"vkz_tool remove_file filename"}, nullptr, "vkz_tool remove_file NAME",
     "takes the entry NAME out of the table; its bytes stay where they are",
     "Takes the record of the entry NAME (the first of that name) out of the table, the later\n"
     "records moving up; its bytes stay where they are, unreferenced. One patch run, so that\n"
     "restore undoes it.\n" VKZ_NAME_RULE,
     remove_file, false, archive_access::changes, 0, archive::table_use::streamed, false,
     {1, 1, extra_operands::refused}},
    {"rename_file", {"vkz_tool rename_file filename new_filename"}, nullptr,
     "vkz_tool rename_file OLD NEW",
     "renames the entry OLD to NEW, the table growing or shrinking in place",
     "Renames the entry OLD to NEW, the table growing or shrinking in place (entries in the\n"
     "way of its growth are moved past the end first). One patch run, so that restore undoes\n"
     "it. NEW takes '/' or '\\' between folders, must not name an entry yet, and must be a name\n"
     "extraction takes.\n" VKZ_NAME_RULE,
     rename_file, false, archive_access::changes, 0, archive::table_use::streamed, false,
     {2, 2, extra_operands::refused}},
    {"update", {"vkz_tool update [DIR]"}, nullptr,
     "vkz_tool update [-i|-x PATTERN]... [--add] [--delete] [--dry-run] [DIR]",
     "puts every file of DIR (or here) that differs from its entry back into the archive",
     "Compares every entry, or those the patterns pick, with the file its full name names in\n"
     "the folder DIR, or in the current directory, as compare does, and puts back each file\n"
     "that differs as replace_file does (of any size); with --add the regular files below DIR\n"
     "that no entry names are added as add_file adds them, and with --delete the entries whose\n"
     "file is missing are removed. All of it is one patch run, so that restore undoes it. It\n"
     "prints the lines of those commands, then \"updated N entries\". With --dry-run it prints\n"
     "what compare would print (with -N for --add), exits as compare does and changes nothing.\n"
     VKZ_PATTERN_RULE,
     update, false, archive_access::changes, option_quiet | option_jobs | option_patterns |
         option_progress | option_dry_run | option_add | option_delete,
     archive::table_use::indexed, false,
     {0, 1, extra_operands::refused}},
    {"changes", {"vkz_tool changes"}, nullptr, "vkz_tool changes [-i|-x PATTERN]... [--float] [--json]",
     "prints what restore would write back: entry, offset, recorded value, value now",
     "Prints what restore would write back, one \"NAME OFFSET RECORDED NOW\" line per recorded\n"
     "value in ascending offset: the entry, the offset inside it, the value recorded in\n"
     "backup.tmp and the value there now, as unsigned integers or, with --float, as floats.\n"
     "A record in the header or the table is shown as \"(table) OFFSET RECORDED NOW\", OFFSET\n"
     "from the start of datafile.vkz. A record outside every entry and the table prints\n"
     "restore's message for it; the last line counts the records. Nothing is changed. With\n"
     "--json it is one JSON document (see the README), and the messages go to standard\n"
     "error.\n" VKZ_PATTERN_RULE,
     changes, false, archive_access::reads, option_patterns | option_float | option_json,
     archive::table_use::indexed, false,
     {0, 0, extra_operands::refused}, true},
    {"ui", {"vkz_tool ui [--port N] [--no-browser]"}, nullptr,
     "vkz_tool ui [--port N] [--no-browser]",
     "shows the archive in the browser: entries, values, changes; edits through the commands",
     "Serves a page onto the archive on 127.0.0.1 only (port N, or a free one), prints its\n"
     "address with a token of 128 random bits, opens the browser unless --no-browser, and runs\n"
     "until interrupted (Ctrl-C). The page lists the entries as folders, shows an entry's bytes\n"
     "as hex, floats and integers, and edits them; every change is one of the commands\n"
     "(write_uint, write_float, replace_file, add_file, remove_file, rename_file, restore), run\n"
     "as it runs from the command line, so that restore undoes it. A request without the token,\n"
     "to another host name, or changing from another page's origin is refused (403).\n",
     ui, false, archive_access::changes, option_port | option_no_browser,
     archive::table_use::streamed, false,
     {0, 0, extra_operands::refused}, false},
    {"create", {"vkz_tool create source_folder"}, nullptr,
     "vkz_tool create [-T LIST] [-i|-x PATTERN]... SOURCE",
     "makes a new archive here from every regular file below the folder SOURCE",
     "Makes a new archive in the current directory (or -C DIR) from every regular file below\n"
     "the folder SOURCE, named by its path relative to SOURCE, in bytewise order of the names,\n"
     "or in the order of the list LIST (one path relative to SOURCE a line; - for standard\n"
     "input). The table comes first, then each entry's data, back to back. Prints each name\n"
     "as it is stored. Refused, with nothing written, when an archive file or backup.tmp is\n"
     "here already, a name would be refused by extract_all, or a file below SOURCE is not a\n"
     "regular file (--skip-special skips those). The archive is written under temporary\n"
     "names and appears whole, or not at all. Empty folders have no entry.\n" VKZ_PATTERN_RULE,
     create, false, archive_access::makes, option_quiet | option_progress | option_patterns |
         option_files_from | option_part_size | option_align | option_skip_special,
     archive::table_use::streamed, false,
     {1, 1, extra_operands::refused}},
    {"repack", {"vkz_tool repack output_folder"}, nullptr,
     "vkz_tool repack [--part-size N] [--align N] [--keep-changes] DIR",
     "writes a compact copy of the archive into DIR (made if missing)",
     "Writes a compact copy of the archive into the folder DIR, made if missing: the same\n"
     "records in the same order, with the same names and every field but the data offsets,\n"
     "and the entries' data in table order, without the bytes no entry references. Records\n"
     "of the same offset and size share one copy. The part size is the archive's and each\n"
     "entry starts at an offset the alignment its entries have divides, unless told\n"
     "otherwise. Refused when DIR holds an archive file, and when backup.tmp holds records\n"
     "(the copy would hold the patched values and no backup) unless --keep-changes. The\n"
     "archive and backup.tmp are only read; the copy appears whole, or not at all.\n",
     repack, false, archive_access::reads, option_progress | option_part_size | option_align |
         option_keep_changes,
     archive::table_use::indexed, false,
     {1, 1, extra_operands::refused}},
};

// The rows that no usage, help or manual text lists, nor the completion
// offers: what the shell completions ask the tool.
constexpr command_row unlisted_commands[] = {
    {"__complete", {"vkz_tool __complete names|patterns [TEXT]"}, nullptr,
     "vkz_tool __complete names|patterns [TEXT]",
     "prints the entry names or patterns a shell completion offers for TEXT",
     "Prints, each ended by a NUL byte, the names of the entries that begin with TEXT, every\n"
     "folder below the folder TEXT names given once as \"FOLDER/\"; with patterns, TEXT is a\n"
     "pattern and each answer is TEXT continued by the rest of a name as a pattern. For the\n"
     "shell completions; it reads the names without waiting for a patch run. No TEXT is the\n"
     "empty one.\n",
     complete_names, false, archive_access::glances, 0, archive::table_use::streamed, true,
     {1, 2, extra_operands::refused}, false},
};

// What a help text says of patterns, after its "PATTERNS: ".
constexpr std::string_view pattern_rules =
    std::string_view(VKZ_PATTERN_RULE).substr(std::string_view("PATTERNS: ").size());

#undef VKZ_OFFSET_FORMS
#undef VKZ_NAME_RULE
#undef VKZ_PATTERN_RULE

}  // namespace

// The view starts after the label of the macro's text, at "-i and -x pick", and runs to the end of
// the literal, final newline included. The cut is a count and not a search: "PATTERNS: " has 10
// characters, so 10 are dropped whatever they are. A label reworded in the macro alone would leave
// a piece of itself here or lose the first letters of the rules. Nothing is copied, and the view
// points into static storage, so callers may keep it.
std::string_view pattern_rules_text() { return pattern_rules; }

// The span takes its length from the array, so a new row is seen by everything that walks the
// table with no count to update. The order is part of what users read: write_uint is described as
// "the same with 32-bit integers" and read_uint in a like way, which makes sense only directly
// after the float row of each pair. Rows of one usage_group should stay together for the same
// reason. The row of __complete is left out because it lives in the other array, not because of a
// flag, so code that walks this span needs no test to hide it.
std::span<const command_row> command_rows() { return commands; }

// A linear search through both tables, listed rows first. The word has to match in full: "list"
// and "List_files" both give nullptr, as there is neither a prefix match nor case folding. The
// pointer refers to the row inside its table, so the caller neither frees nor copies it. `word`
// must be a NUL-terminated string and not null, since it goes straight to strcmp.
const command_row* find_command(const char* word) {
  // The loop variable has to be a reference: its address is returned, and the address of a copy
  // would dangle as soon as the loop moved on. The first match wins, so of two rows with one word
  // the later could never be reached, though the help and the completion would still list both.
  // Words must therefore differ across both tables.
  for (const command_row& candidate : commands) {
    // strcmp compares the characters and gives 0 when they are equal; == on the two pointers would
    // compare addresses, and a word from the command line never has the address of a literal in
    // the table.
    if (std::strcmp(candidate.word, word) == 0) return &candidate;
  }
  // Reached only when no listed row matched, so a word given to both tables would run the listed
  // command. The hidden row is found here by the same exact comparison, which lets the shell
  // completions call __complete like an ordinary command, with its operand rule of one or two
  // words and its access kind applied from the row, although no text mentions it.
  for (const command_row& candidate : unlisted_commands) {
    if (std::strcmp(candidate.word, word) == 0) return &candidate;
  }
  // An unknown word is an ordinary result and not an error at this level: nothing is printed here,
  // and the caller decides what to say. An empty word ends here as well, since no row has one.
  // Callers have to test for nullptr before they use the row, as print_short_usage does.
  return nullptr;
}

// Joins what is fixed for the command with what this run asked for, so it gives a final answer
// only once the options have been read into `settings`; asked earlier, it would see the defaults
// and could miss a JSON run. It tests the settings without looking at row.options, so whether a
// command accepts such an option at all has to be settled elsewhere.
bool output_is_data(const command_row& row, const command_settings& settings) {
  // One true part is enough. cat and __complete set data_output in their rows, so they give true
  // with any settings. list_files has it false: a plain run gives false, false, false and its
  // messages may share standard output with the names, while null_ends_lines or json turns the
  // answer to true, because one message line among the names or inside the JSON document would
  // spoil it for the program reading it. A new command that writes raw bytes needs data_output set
  // in its row.
  return row.data_output || settings.null_ends_lines || settings.json;
}

// The lines go to the sink the caller passes; this function does not ask output_is_data, so a run
// whose standard output carries data must hand in a sink that leads to standard error. The row's
// usage_group decides how much is printed: for write_uint, in the group "write" with write_float,
// that is four lines, the two of write_float first, and for compare, which has no group, its
// single line.
void print_short_usage(const char* word, message_sink& out) {
  // Looked up by word so that a command can ask for its usage by naming itself, without having its
  // row at hand. As find_command also searches the unlisted table, __complete gets its usage line
  // here too, although the help texts leave it out.
  const command_row* row = find_command(word);
  // A word without a row prints nothing and reports nothing, so a caller that needs a message for
  // an unknown command must print it itself. The test has to come before the call, which takes the
  // row by reference and so needs one that exists.
  if (row != nullptr) out << short_usage_text(*row);
}

}  // namespace vkz
