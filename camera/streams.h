// Byte streams of the camera-storage code: a memory stream and a local file
// stream with buffered writes. Positions and sizes are in bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TQXStream {
 public:
  virtual ~TQXStream() = default;
  // Bytes read (0 at the end) or written; fewer than asked on an error.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Origin: 0 from the start, 1 from the position, 2 from the end. Returns
  // the new position, or -1 (and the position is unchanged).
  virtual int64_t Seek(int64_t Offset, int Origin) = 0;
  virtual int64_t Size() = 0;
  int64_t Position() { return Seek(0, 1); }
  void SetPosition(int64_t Pos) { Seek(Pos, 0); }
};

class TQXMemoryStream : public TQXStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t Size() override { return static_cast<int64_t>(fData.size()); }
  const std::vector<uint8_t>& Data() const { return fData; }
  // Makes room for Count bytes in all, so that writing up to that many
  // moves nothing.
  void Reserve(int64_t Count) {
    if (Count > 0) fData.reserve(static_cast<size_t>(Count));
  }
  void Clear() {
    fData.clear();
    fPosition = 0;
  }

 private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

// A local file. The constructor opens it (fmCreate creates or truncates it,
// fmOpenRead opens an existing one) and raises EQXException when it cannot.
// Writes are buffered; Flush (also done by Seek, Size and the destructor)
// writes them out and reports whether everything reached the file.
class TQXFileStream : public TQXStream {
 public:
  enum TMode { fmCreate, fmOpenRead };
  TQXFileStream(const std::string& FileName, TMode Mode);
  ~TQXFileStream() override;
  TQXFileStream(const TQXFileStream&) = delete;
  TQXFileStream& operator=(const TQXFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  int64_t Size() override;
  bool Flush();
  // False once a write failed.
  bool Good() const { return fGood; }
  const std::string& FileName() const { return fFileName; }

 private:
  bool WriteThrough(const void* Buffer, size_t Count);

  std::string fFileName;
  int fFd = -1;
  std::unique_ptr<uint8_t[]> fBuffer;  // pending writes (files opened with fmCreate)
  size_t fPending = 0;
  bool fGood = true;
};
