// Where the records of a piece of the entry table begin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/malloc_memory.h"

namespace vkz {

// How many starts find_record_starts may store for a piece of `length` bytes.
std::size_t record_starts_room(std::size_t length);

// For the records that follow one another from `begin`, where a record
// begins, up to the first that does not end before `end`: stores the offset
// from `begin` of each record found, then that of the byte after the last,
// into `starts` (record_starts_room(end - begin) of them), and returns the
// number of records found. Only [begin, end) is read.
//
// A record's end is known only once its name's zero byte is found, so one
// walk waits on each record in turn. The piece is walked from several places
// at once instead, each but the first from a guess that may be mid-record;
// a guessed walk is kept from the first start it shares with the walk before
// it (from there on the two are the same walk), and walked again from the
// true start when it shares none.
std::size_t find_record_starts(const unsigned char* begin, const unsigned char* end,
                               uint32_t* starts);

// Bytes of a table read into memory, with room for the starts of their
// records. Its memory comes from malloc (base/malloc_memory.h), so that any
// thread may use it, and is kept from one use to the next.
struct record_starts_buffer {
  malloc_buffer<unsigned char> bytes;
  malloc_buffer<uint32_t> starts;

  // Room for `size` bytes and their starts; false, quietly or after the
  // run's out-of-memory handler, when there is none.
  bool make_room(std::size_t size, bool quietly) {
    return bytes.make_room(size, quietly) && starts.make_room(record_starts_room(size), quietly);
  }
};

}  // namespace vkz
