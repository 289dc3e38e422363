#include "patch/backup_records.h"

#include <algorithm>

#include "base/coding.h"

namespace vkz {

record_file_reader::record_file_reader(const file& source, uint64_t start, uint64_t count,
                                       std::size_t buffer_records)
    : source_(&source),
      start_(start),
      count_(count),
      buffer_records_(std::max<std::size_t>(1, buffer_records)) {}

bool record_file_reader::refill() {
  // The buffer is used up here, so the records handed out also give the file position: of 10
  // records read 4 at a time, the third batch starts 96 bytes in and holds 2.
  const uint64_t read_so_far = handed_out_;
  const auto batch =
      static_cast<std::size_t>(std::min<uint64_t>(count_ - read_so_far, buffer_records_));
  if (buffer_.size() < batch * backup_record_size) buffer_.resize(batch * backup_record_size);
  if (!source_->read_at(start_ + read_so_far * backup_record_size, buffer_.data(),
                        batch * backup_record_size)) {
    failed_ = true;
    return false;
  }
  buffered_ = batch;
  at_ = 0;
  return true;
}

bool record_file_reader::next(backup_record* record) {
  if (failed_ || handed_out_ >= count_) return false;
  if (at_ >= buffered_ && !refill()) return false;
  const unsigned char* bytes = buffer_.data() + at_ * backup_record_size;
  *record = backup_record{decode_fixed64(bytes), decode_fixed32(bytes + 8),
                          static_cast<uint32_t>(handed_out_)};
  ++at_;
  ++handed_out_;
  return true;
}

void record_file_reader::rewind() {
  handed_out_ = 0;
  // An empty buffer makes next() read from the file again.
  buffered_ = 0;
  at_ = 0;
  failed_ = false;
}

bool record_file_writer::add(const backup_record& record) {
  if (failed_) return false;
  if (buffer_.capacity() == 0) buffer_.reserve(records_per_chunk * backup_record_size);
  const std::size_t at = buffer_.size();
  buffer_.resize(at + backup_record_size);
  encode_fixed64(buffer_.data() + at, record.offset);
  encode_fixed32(buffer_.data() + at + 8, record.value);
  ++count_;
  return buffer_.size() < records_per_chunk * backup_record_size || flush();
}

bool record_file_writer::flush() {
  if (!failed_ && !buffer_.empty() && !output_.append(buffer_.data(), buffer_.size())) {
    failed_ = true;
    failure_reason_ = last_error_text();
  }
  buffer_.clear();
  return !failed_;
}

}  // namespace vkz
