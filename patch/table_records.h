// Backup records of the header and the entry table. The table is edited in
// place as entries are added, removed, renamed and moved, through 4-byte
// windows recorded as every other change is; a record of the header's entry
// count or table size says that the table's layout changed since the backup
// began, and restore then needs no table to put every byte back.
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "archive/format.h"
#include "patch/backup_stream.h"

namespace vkz {

// The header's entry count and table size: bytes [16, 24) of the main file.
inline constexpr uint64_t table_layout_begin = header_entry_count_offset;
inline constexpr uint64_t table_layout_end = archive_header_size;

// Whether the 4-byte window at `offset` holds a byte of the table's layout.
bool in_table_layout(uint64_t offset);

// Whether `records`, read from their first, hold a window of the table's
// layout; false too when reading fails (records.failed() then tells). The
// reader is left part way: rewind it before it is read again.
bool records_layout_change(backup_reader& records);

// The same for "backup.tmp" as it is now; false when it is missing or
// cannot be read.
bool backup_records_layout_change();

// Whether `records` hold a window of the layout, or of the header or the
// table of `arch` (an entry moved or renamed in place): the records were
// then made by the tool's own edits of this table, and an entry's bytes
// recorded where it lay before may lie where no entry of the table now
// holds them (its record points elsewhere until restore puts the record
// back). A whole restore then writes every record back, as after a change
// of the layout. The reader is left part way, as above.
bool records_table_change(backup_reader& records, const archive& arch);

// Whether the 4-byte window at `offset` lies whole in the header or the
// table of `arch`, as its header gives the table's size.
bool in_header_or_table(const archive& arch, uint64_t offset);

// Whether restore takes the record at `offset` for one of the table's when
// no entry holds it: in the header or the table; or, once the layout
// changed, anywhere in the parts, since the table then grew over bytes that
// entries held and may have shrunk since. A record beyond the parts is
// never this archive's.
bool taken_for_table(const archive& arch, uint64_t offset, bool layout_changed);

}  // namespace vkz
