/*
 * Two TQXStream implementations: a memory stream over a growing byte vector with its own position,
 * and a file stream over a POSIX descriptor whose writes gather in a 64 KiB buffer. The file
 * stream flushes pending bytes before any read, seek or size so these see what was written. Once a
 * write fails, fGood stays false, later writes return 0 and Flush reports false.
 */
#include "camera/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/exception.h"

namespace {
constexpr size_t kWriteBuffer = 64 * 1024;
}

int64_t TQXMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0 || fPosition >= Size()) return 0;
  int64_t n = std::min(Count, Size() - fPosition);
  std::memcpy(Buffer, fData.data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TQXMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Writing past the end, e.g. after seeking beyond it, grows the vector and the gap is
  // zero-filled.
  size_t end = static_cast<size_t>(fPosition + Count);
  if (end > fData.size()) fData.resize(end);
  std::memcpy(fData.data() + fPosition, Buffer, static_cast<size_t>(Count));
  fPosition += Count;
  return Count;
}

int64_t TQXMemoryStream::Seek(int64_t Offset, int Origin) {
  int64_t base = Origin == 0 ? 0 : Origin == 1 ? fPosition : Origin == 2 ? Size() : -1;
  if (base < 0 || base + Offset < 0) return -1;
  fPosition = base + Offset;
  return fPosition;
}

TQXFileStream::TQXFileStream(const std::string& FileName, TMode Mode) : fFileName(FileName) {
  int flags = Mode == fmCreate ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  // A name with an embedded NUL is refused, since c_str would cut it short.
  if (FileName.empty() || FileName.find('\0') != std::string::npos || (fFd = ::open(FileName.c_str(), flags, 0666)) < 0)
    throw EQXException(Mode == fmCreate ? "Cannot create file \"" + FileName + "\". " + std::strerror(errno)
                                        : "Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  if (Mode == fmCreate) fBuffer.reset(new uint8_t[kWriteBuffer]);
}

TQXFileStream::~TQXFileStream() {
  Flush();
  if (fFd >= 0) ::close(fFd);
}

bool TQXFileStream::WriteThrough(const void* Buffer, size_t Count) {
  auto p = static_cast<const uint8_t*>(Buffer);
  while (Count > 0 && fGood) {
    ssize_t w = ::write(fFd, p, Count);
    // Retries interrupted calls and continues after partial writes; a write of zero bytes counts
    // as failure.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fGood = false;
      break;
    }
    p += w;
    Count -= static_cast<size_t>(w);
  }
  return fGood;
}

bool TQXFileStream::Flush() {
  size_t pending = fPending;
  // Pending is cleared before writing, so a failed flush drops those bytes instead of retrying
  // them.
  fPending = 0;
  return WriteThrough(fBuffer.get(), pending);
}

int64_t TQXFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  if (fPending && !Flush()) return 0;
  for (;;) {
    ssize_t r = ::read(fFd, Buffer, static_cast<size_t>(Count));
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? 0 : r;
  }
}

int64_t TQXFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || !fGood) return 0;
  size_t n = static_cast<size_t>(Count);
  if (!fBuffer) fBuffer.reset(new uint8_t[kWriteBuffer]);
  // Example: with 60 KiB pending, an 8 KiB write flushes the 60 KiB and is then buffered; a write
  // of 64 KiB or more goes straight to the file after the flush, keeping byte order.
  if (fPending + n > kWriteBuffer && !Flush()) return 0;
  if (n >= kWriteBuffer) return WriteThrough(Buffer, n) ? Count : 0;
  std::memcpy(fBuffer.get() + fPending, Buffer, n);
  fPending += n;
  return Count;
}

int64_t TQXFileStream::Seek(int64_t Offset, int Origin) {
  if (fPending && !Flush()) return -1;
  int whence = Origin == 0 ? SEEK_SET : Origin == 1 ? SEEK_CUR : Origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  off_t r = ::lseek(fFd, static_cast<off_t>(Offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TQXFileStream::Size() {
  if (fPending && !Flush()) return -1;
  struct stat st;
  return ::fstat(fFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
