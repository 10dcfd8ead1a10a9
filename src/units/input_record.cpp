/*
 * Moves a RecordReader: the target releases its own buffer, takes the source's pointer and
 * positions, and zeroes the source, so the buffer keeps a single owner.
 */
#include "units/input_record.h"

#include <utility>

#include "platform/platform.h"

// The members start at their defaults, so the assignment hands release_memory a null buffer.
RecordReader::RecordReader(RecordReader&& other) noexcept { *this = std::move(other); }

RecordReader& RecordReader::operator=(RecordReader&& other) noexcept {
  if (this != &other) {
    platform::release_memory(buffer);
    buffer = std::exchange(other.buffer, nullptr);
    capacity = std::exchange(other.capacity, 0);
    record_start = std::exchange(other.record_start, 0);
    record_end = std::exchange(other.record_end, 0);
    cursor = std::exchange(other.cursor, 0);
    pending_start = std::exchange(other.pending_start, 0);
    pending_end = std::exchange(other.pending_end, 0);
  }
  return *this;
}

RecordReader::~RecordReader() { platform::release_memory(buffer); }
