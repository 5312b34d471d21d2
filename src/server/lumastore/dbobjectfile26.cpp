/*
 * Reads the object file and the relation files of the previous server generation for the upgrade.
 * DBObjectFile_2_6 opens its file by path, and readObject walks it frame by frame from an offset
 * that the caller passes back in. readObject parses each 36-byte head with readNumber and fetches
 * bytes through readAt_, which keeps a 64 KiB window of the file so that consecutive frames cost
 * few system calls. readRelationRecords reads a descriptor in blocks of 2048 records, parses each
 * record's numbers and hands them to a callback.
 */
#include "server/lumastore/dbobjectfile26.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The head runs from the frame's first byte up to the attribute text.
const int64_t kHeadLength = 36;

// "0x" and eight hexadecimal digits.
bool readNumber(const char* p, uint32_t& value) {
  // Exactly eight digits of either case must follow "0x"; on failure value is left untouched.
  if (p[0] != '0' || p[1] != 'x') return false;
  uint32_t v = 0;
  for (int i = 2; i < 10; ++i) {
    const char c = p[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    // Four bits per digit, so eight digits fill 32 bits without overflow: "0x0000001F" gives 31.
    v = (v << 4) | d;
  }
  value = v;
  return true;
}

// Reads exactly n bytes at offset; the number read (short at the end).
int64_t readAt(int fd, void* buffer, int64_t n, int64_t offset) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(buffer) + done, static_cast<size_t>(n - done),
                              static_cast<off_t>(offset + done));
    // An interrupted read is retried; end of file or any other error stops the loop with the count
    // so far, which callers compare with n.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

}  // namespace

DBObjectFile_2_6::DBObjectFile_2_6(const RString& name, const RString& directory)
    : path_(directory + name), fd_(-1), windowStart_(0) {}

int64_t DBObjectFile_2_6::readAt_(void* buffer, int64_t n, int64_t offset) {
  // Frames are read front to back: serve them from a window of the file.
  const int64_t windowEnd = windowStart_ + static_cast<int64_t>(window_.size());
  // Refills only when the requested range is not wholly inside the window.
  if (offset < windowStart_ || offset + n > windowEnd) {
    // A request larger than the window bypasses it and leaves the window as it was.
    if (n > kWindow) return readAt(fd_, buffer, n, offset);
    window_.resize(static_cast<size_t>(kWindow));
    const int64_t got = readAt(fd_, window_.data(), kWindow, offset);
    // The window shrinks to the bytes actually read, so near the end of the file it covers only
    // existing bytes, and a failed read leaves it empty.
    window_.resize(static_cast<size_t>(got > 0 ? got : 0));
    windowStart_ = offset;
  }
  const int64_t available = windowStart_ + static_cast<int64_t>(window_.size()) - offset;
  // Short only when the file ends inside the request. Example: a window holding 500 bytes from
  // 1000 and a request of 36 at 1480 refills from 1480 first.
  const int64_t take = available < n ? (available > 0 ? available : 0) : n;
  if (take > 0)
    std::memcpy(buffer, window_.data() + (offset - windowStart_), static_cast<size_t>(take));
  return take;
}

DBObjectFile_2_6::~DBObjectFile_2_6() { close(); }

bool DBObjectFile_2_6::open() {
  close();
  // Without O_CREAT a missing file makes open fail.
  fd_ = ::open(path_.chars(), O_RDWR, 0666);
  return fd_ >= 0;
}

int64_t DBObjectFile_2_6::size() {
  if (fd_ < 0) return -1;
  // Moves the file position, which the pread-based reads do not use.
  return static_cast<int64_t>(::lseek(fd_, 0, SEEK_END));
}

DBObjectFile_2_6::ReadResult DBObjectFile_2_6::readObject(int64_t& offset, BaseObject& object) {
  if (fd_ < 0 || offset < 0) return kError;
  char head[kHeadLength];
  const int64_t got = readAt_(head, kHeadLength, offset);
  // No bytes at all, or a zero first byte, ends the data and leaves offset where it was.
  if (got == 0 || (got > 0 && head[0] == '\0')) return kEnd;
  // A head cut off by the end of the file is an error, not an end.
  if (got < kHeadLength) return kError;
  const bool live = std::memcmp(head, "ObjectID=", 9) == 0;
  const bool deleted = std::memcmp(head, "DbjectID=", 9) == 0;
  uint32_t number = 0;
  uint32_t length = 0;
  if ((!live && !deleted) || !readNumber(head + 9, number) ||
      std::memcmp(head + 20, "Size=", 5) != 0 || !readNumber(head + 25, length))
    return kError;
  // The frame's trailing byte is counted: L = 0x10 puts the next frame 53 bytes further on.
  const int64_t next = offset + kHeadLength + static_cast<int64_t>(length) + 1;
  if (deleted) {
    // A deleted frame's text is neither read nor checked against the file's length.
    offset = next;
    return kDeleted;
  }
  // A text that runs past the end of the file is an error, found before
  // anything is allocated for it (its length is the file's word).
  const int64_t end = size();
  if (end < 0 || offset + kHeadLength + static_cast<int64_t>(length) > end) return kError;
  std::vector<char> text(length);
  // A short read of the text is an error, and offset stays put.
  if (length > 0 && readAt_(text.data(), length, offset + kHeadLength) != length) return kError;
  object = BaseObject(ObjectID(number), RString(text.data(), static_cast<int>(length)), false);
  offset = next;
  return kLive;
}

void DBObjectFile_2_6::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Reset so a reopened file never serves bytes from the previous window.
  window_.clear();
  windowStart_ = 0;
}

void readRelationRecords(int fd, const char* file, int32_t recordLength, int32_t numbers,
                         const std::function<void(const uint32_t* numbers)>& row) {
  // 33 bytes is the longest record, three numbers at 0, 11 and 22.
  char record[33];
  // Records are taken from blocks of the file, not read one by one.
  std::vector<char> block(static_cast<size_t>(recordLength) * 2048);
  size_t blockUsed = 0;
  size_t blockAt = 0;
  bool atEnd = false;
  // The last number needs 10 bytes at 11 * (numbers - 1): two numbers need 21 bytes, which a
  // 22-byte record has.
  if (numbers < 1 || numbers > 3 || recordLength < 11 * numbers - 1 ||
      recordLength > static_cast<int32_t>(sizeof record))
    return;
  uint32_t index = 0;
  for (;;) {
    int32_t got = 0;
    // Fills the record piecewise across block boundaries.
    while (got < recordLength) {
      if (blockAt == blockUsed) {
        // Once a read has returned end of file or an error, no further read is tried.
        if (atEnd) break;
        const ssize_t r = ::read(fd, block.data(), block.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          atEnd = true;
          break;
        }
        blockUsed = static_cast<size_t>(r);
        blockAt = 0;
      }
      const size_t take = std::min(blockUsed - blockAt, static_cast<size_t>(recordLength - got));
      std::memcpy(record + got, block.data() + blockAt, take);
      blockAt += take;
      got += static_cast<int32_t>(take);
    }
    // Stops cleanly when the data ends exactly at a record boundary.
    if (got == 0) return;
    ++index;
    if (got < recordLength) {
      std::fprintf(stderr, "Warning: short last record #%u in '%s' ignored\n", index, file);
      std::fflush(stderr);
      return;
    }
    // Records skipped here still advance index, so warning numbers count every record read.
    if (record[1] != 'x') continue;
    uint32_t n[3] = {0, 0, 0};
    bool ok = true;
    for (int32_t i = 0; i < numbers && ok; ++i) ok = readNumber(record + 11 * i, n[i]);
    if (!ok) {
      std::fprintf(stderr, "Warning: malformed record #%u in '%s' skipped\n", index, file);
      std::fflush(stderr);
      continue;
    }
    row(n);
  }
}
