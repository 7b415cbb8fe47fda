/*
 * Encodes and decodes the 32-byte header extension of stored records, checks a 252-byte record
 * prefix against a page file's size, reads records back either through a shared dvrFile or through
 * a private read-only descriptor, and turns a found record into an index row and its INSERT
 * statement. dvrDecodeStoredRecord is the one structural check that every reader goes through.
 * dvrReadStoredRecord and recordAt add the check that the payload really lies in the file.
 * walkChain repeats recordAt from each record's end to the next until no whole record stands
 * there.
 */
#include "storage/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/byte_order.h"
#include "storage/page_file.h"

namespace {

// Bytes below blank, DEL and everything above it (taken as unsigned), and both quote characters
// become a blank, so a codec or drive character can sit inside a double-quoted SQL literal without
// ending it or adding control bytes.
char safeCodecChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u >= 0x7f || c == '"' || c == '\'' ? ' ' : c;
}

}  // namespace

void dvrEncodeHeaderExtension(const dvrHeaderExtension& e, std::span<std::uint8_t, dvrEXTENSION_SIZE> out) {
  // Zeroing first leaves the reserved bytes and the int16 at offset 16 as 0, and the decoder
  // requires the latter.
  std::fill(out.begin(), out.end(), 0);
  dvrPutLe32(&out[0], static_cast<std::uint32_t>(e.seconds));
  dvrPutLe32(&out[4], static_cast<std::uint32_t>(e.microseconds));
  out[8] = e.device;
  out[9] = e.input;
  // The constant 1 here is what dvrDecodeHeaderExtension checks to recognise an extension.
  dvrPutLe32(&out[12], 1);
  // A negative presentation offset is stored as 0, so encoding and decoding agree: -500 writes 0
  // and reads back as 0.
  dvrPutLe32(&out[18], static_cast<std::uint32_t>(std::max(e.presentationOffsetUs, 0)));
}

bool dvrDecodeHeaderExtension(std::span<const std::uint8_t> bytes, dvrHeaderExtension& out) {
  if (bytes.size() < dvrEXTENSION_SIZE) return false;
  // Bytes that are not an extension are refused unless they happen to carry exactly these constant
  // values.
  if (dvrGetLe32(&bytes[12]) != 1 || bytes[16] != 0 || bytes[17] != 0) return false;
  out.seconds = static_cast<std::int32_t>(dvrGetLe32(&bytes[0]));
  out.microseconds = static_cast<std::int32_t>(dvrGetLe32(&bytes[4]));
  out.device = bytes[8];
  out.input = bytes[9];
  // The offset is clamped on reading too, so a stored value with its top bit set, which reads as a
  // negative int32, decodes as 0.
  out.presentationOffsetUs = std::max(static_cast<std::int32_t>(dvrGetLe32(&bytes[18])), 0);
  return true;
}

bool dvrDecodeStoredRecord(std::span<const std::uint8_t> prefix, std::uint32_t offset, std::uint32_t pageFileSize,
                           dvrStoredRecord& out) {
  if (prefix.size() < dvrRECORD_PREFIX_SIZE) return false;
  dvrStoredRecord record;
  if (!dvrDecodeFrameHeader(prefix, record.header)) return false;
  // Only a header that has an extension of exactly 32 bytes is a stored record; no extension, or
  // any other length, is refused.
  if (!record.header.hasExtension() || record.header.extensionLength != dvrEXTENSION_SIZE) return false;
  if (!dvrDecodeHeaderExtension(prefix.subspan(dvrFRAME_HEADER_SIZE), record.extension)) return false;
  // Microseconds outside 0..999999 mark the bytes as no record, which lets a chain walk stop at
  // leftover data.
  if (record.extension.microseconds < 0 || record.extension.microseconds > 999999) return false;
  // The sum is taken in 64 bits so offset plus a large payload size cannot wrap. For example,
  // offset 533000000 plus 252 plus payload 4000000000 gives 4533000252, which exceeds any uint32
  // page size and is refused.
  const std::uint64_t end = std::uint64_t{offset} + dvrRECORD_PREFIX_SIZE + record.header.payloadSize;
  if (end > pageFileSize) return false;
  // out is written only after every check has passed, so a refused prefix leaves the caller's
  // record untouched.
  out = record;
  return true;
}

bool dvrReadStoredRecord(dvrFile& file, std::uint32_t offset, std::uint32_t pageFileSize, dvrStoredRecord& out) {
  std::uint8_t prefix[dvrRECORD_PREFIX_SIZE];
  // A short read counts as failure, because dvrFile::read stops at the end of the file or at an
  // error and answers fewer bytes.
  if (file.read(prefix, sizeof prefix, offset) != sizeof prefix) return false;
  if (!dvrDecodeStoredRecord(prefix, offset, pageFileSize, out)) return false;
  std::uint8_t last = 0;
  // Reading only the payload's last byte proves that the file reaches the record's end without
  // reading the whole payload. A record at 0 with a 1000-byte payload reads byte 1251. out has
  // already been filled when this check runs.
  return file.read(&last, 1, std::int64_t{offset} + dvrRECORD_PREFIX_SIZE + out.header.payloadSize - 1) == 1;
}

dvrReadOnlyPageFile::dvrReadOnlyPageFile(const std::string& path) : path_(path) {
  // The file is opened without O_CREAT and on its own descriptor, apart from the shared dvrFile
  // table.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ == -1) {
    error_ = errno;
    return;
  }
  struct stat st {};
  // If fstat fails, size_ stays 0, and recordAt then re-checks the size the first time a record
  // seems to reach past it.
  if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

dvrReadOnlyPageFile::~dvrReadOnlyPageFile() {
  if (fd_ != -1) ::close(fd_);
}

dvrReadOnlyPageFile::Read dvrReadOnlyPageFile::recordAt(std::uint32_t offset, std::uint32_t pageFileSize,
                                                        dvrStoredRecord& out) {
  if (fd_ == -1) return Read::failed;
  std::uint8_t prefix[dvrRECORD_PREFIX_SIZE];
  std::size_t done = 0;
  // pread may transfer fewer bytes than asked, so the loop continues from where it stopped and
  // retries after EINTR; pread leaves no file position to restore.
  while (done < sizeof prefix) {
    const ssize_t n = ::pread(fd_, prefix + done, sizeof prefix - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return Read::failed;
    }
    if (n == 0) return Read::none;  // the end of the file cuts the prefix
    done += static_cast<std::size_t>(n);
  }
  dvrStoredRecord record;
  // A prefix that does not decode ends the chain, so the answer is Read::none, not a failure.
  if (!dvrDecodeStoredRecord(prefix, offset, pageFileSize, record)) return Read::none;
  const std::uint64_t end = std::uint64_t{offset} + dvrRECORD_PREFIX_SIZE + record.header.payloadSize;
  // size_ is refreshed only when a record seems to reach past it, so a walk over a file that did
  // not grow calls fstat no further.
  if (end > size_) {
    // The recorder may have written on since the size was taken.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = errno;
      return Read::failed;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (end > size_) return Read::none;  // a payload cut short
  }
  out = record;
  return Read::record;
}

bool dvrReadOnlyPageFile::walkChain(std::uint32_t from, std::uint32_t pageFileSize,
                                    const std::function<void(std::uint32_t, const dvrStoredRecord&)>& found,
                                    std::uint32_t* end) {
  // The offset is held in 64 bits so that adding a record's length cannot wrap before the loop
  // test.
  std::uint64_t offset = from;
  bool ok = true;
  dvrStoredRecord record;
  // recordAt refuses a record that does not end within the page size, so
  // the offsets stay below it.
  while (offset < pageFileSize) {
    const Read read = recordAt(static_cast<std::uint32_t>(offset), pageFileSize, record);
    if (read != Read::record) {
      // Read::none ends the walk normally; only Read::failed makes the answer false.
      ok = read == Read::none;
      break;
    }
    found(static_cast<std::uint32_t>(offset), record);
    // The next record starts right after this payload: a record at 0 with a 1000-byte payload puts
    // the next one at 1252.
    offset += dvrRECORD_PREFIX_SIZE + record.header.payloadSize;
  }
  // After a failed read, end receives the offset of the record that could not be read.
  if (end) *end = static_cast<std::uint32_t>(offset);
  return ok;
}

dvrIndexRow dvrIndexRowOf(const dvrStoredRecord& record, char drive, std::uint32_t page, std::uint32_t offset) {
  dvrIndexRow row;
  row.time = record.extension.seconds;
  // Integer division drops the sub-millisecond part: 123999 microseconds give 123.
  row.milliseconds = static_cast<std::uint32_t>(record.extension.microseconds / 1000);
  row.bytes = record.header.payloadSize;
  row.flags = record.header.flags;
  for (int i = 0; i < 4; ++i) row.codec[i] = record.header.fourcc[static_cast<std::size_t>(i)];
  row.device = record.extension.device;
  row.input = record.extension.input;
  row.drive = drive;
  row.page = page;
  row.offset = offset;
  return row;
}

std::string dvrDatumInsertSql(const dvrIndexRow& r) {
  char text[1024];
  // The conditions column is always written as 0, and the codec and drive characters pass through
  // safeCodecChar before they go between quotes.
  std::snprintf(text, sizeof text,
                "INSERT INTO Datum (time, milliseconds, bytes, flags, conditions, codec, from_device, from_input, "
                "phys_partition,phys_fn, phys_offset) VALUES (%ld, %u, %u, %u, %u, \"%c%c%c%c\", %d, %d, \"%c\", "
                "%u, %u)",
                static_cast<long>(r.time), r.milliseconds, r.bytes, r.flags, 0u, safeCodecChar(r.codec[0]),
                safeCodecChar(r.codec[1]), safeCodecChar(r.codec[2]), safeCodecChar(r.codec[3]), r.device, r.input,
                safeCodecChar(r.drive), r.page, r.offset);
  return text;
}
