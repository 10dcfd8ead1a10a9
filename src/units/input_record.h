// The input record state kept with the default input unit's connection. The
// input layer reads records into it (read_record); the units layer owns it.
#pragma once

#include <cstddef>

// Bytes read from standard input: the current record and the pending bytes that
// follow its line feed. The buffer's capacity doubles whenever a line does not
// fit and never shrinks; the reader owns it.
struct RecordReader {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t record_start = 0;  // current record, end excludes the terminator
  std::size_t record_end = 0;
  std::size_t cursor = 0;        // next byte to examine in the current record
  std::size_t pending_start = 0; // bytes read beyond the current record's line feed
  std::size_t pending_end = 0;

  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  RecordReader(RecordReader&& other) noexcept;
  RecordReader& operator=(RecordReader&& other) noexcept;
  ~RecordReader();
};
