// The data-moving operations of TQXPortableDevices: copies from and onto a
// device, deletion and cancellation.
//
// Where these differ from a plain block loop, they do so to keep data safe:
// a copy from a device fails when a read fails or when the default resource
// does not deliver the object's size; a local file appears under its name
// only once complete; a move deletes the source only after such a copy; a
// copy onto a device with a failed block write is reported as failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "camera/portabledevices.h"
#include "camera/wpdconnection.h"
#include "imaging/exception.h"
#include "platform/com.h"
#include "platform/system.h"
#include "protocol/wpd.h"

namespace wpd = qx::wpd;
using qx::ComPtr;
using qx::HRESULT;

namespace {

// Bytes moved per read or write in both directions; the block buffers live on the stack.
constexpr uint32_t kTransferBlock = 1024;

std::string Hr(HRESULT hr) { return std::to_string(static_cast<int32_t>(hr)); }

std::string FileNamePart(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Splits only on '/': "/a.jpg" gives "/", "dir/a.jpg" gives "dir", and a bare "a.jpg" gives "." so
// the temporary file lands in the current folder.
std::string FolderPart(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// The file-name part of a device-supplied name, or empty when it cannot be a
// file name in a local folder.
std::string SafeLocalName(const std::string& filename) {
  // Path parts of the device name are dropped first, so "../x.jpg" reduces to "x.jpg"; a name that
  // is itself "." or ".." or holds a control byte is refused.
  std::string name = FileNamePart(filename);
  if (name.empty() || name == "." || name == "..") return "";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "";
  return name;
}

// Trims bytes up to space on both ends and accepts one optional sign; empty text, a lone sign, any
// other character or a magnitude above INT32_MAX give -1. For example " 12 " gives 12, "+3" gives
// 3 and "1a" gives -1, while a literal "-1" also gives -1.
int32_t ParseIndex(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  std::string t = s.substr(b, e - b);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i >= t.size()) return -1;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
    if (v > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(t[0] == '-' ? -v : v);
}

// The system's message texts for the results a delete can report.
std::string SystemMessage(HRESULT hr) {
  struct Text {
    HRESULT hr;
    const char* text;
  };
  static const Text texts[] = {
      {qx::S_OK, "The operation completed successfully."},
      {qx::E_ACCESSDENIED, "Access is denied."},
      {qx::E_INVALIDARG, "The parameter is incorrect."},
      {qx::E_FAIL, "Unspecified error"},
      {qx::E_UNEXPECTED, "Catastrophic failure"},
      {qx::E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
      {qx::E_NOTIMPL, "Not implemented"},
      {wpd::E_WPD_NOT_FOUND, "Element not found."},
      {wpd::E_WPD_DIR_NOT_EMPTY, "The directory is not empty."},
      {wpd::E_WPD_FILE_EXISTS, "The file exists."},
      {wpd::E_WPD_NOT_SUPPORTED, "The request is not supported."},
      {wpd::E_WPD_INVALID_OPERATION, "This operation is not supported."},
  };
  // Linear lookup in the table; a code outside it falls back to its eight hex digits, which fit
  // the 48-byte buffer with room to spare.
  for (const auto& t : texts)
    if (t.hr == hr) return t.text;
  char buf[48];
  std::snprintf(buf, sizeof buf, "Unknown error 0x%08" PRIX32, static_cast<uint32_t>(hr));
  return buf;
}

}  // namespace

// Reads WPD_OBJECT_SIZE through the content's property interface; -1 means unknown: no properties
// or key-collection object, a failed GetValues or value read, or a size that does not fit int64.
int64_t TQXPortableDevices::ObjectSize(wpd::IPortableDeviceContent* Content, const std::string& sObjectID) {
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  if (qx::FAILED(Content->Properties(&rawProps))) rawProps = nullptr;
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(rawProps);
  auto keys = TryCreate<wpd::IPortableDeviceKeyCollection>(wpd::CLSID_PortableDeviceKeyCollection,
                                                           wpd::IID_IPortableDeviceKeyCollection);
  if (!props || !keys) return -1;
  keys->Add(wpd::WPD_OBJECT_SIZE);
  wpd::IPortableDeviceValues* rawValues = nullptr;
  if (qx::FAILED(props->GetValues(sObjectID.c_str(), keys.Get(), &rawValues))) rawValues = nullptr;
  auto values = ComPtr<wpd::IPortableDeviceValues>::Attach(rawValues);
  uint64_t size = 0;
  if (!values || qx::FAILED(values->GetUnsignedLargeIntegerValue(wpd::WPD_OBJECT_SIZE, &size)) ||
      size > static_cast<uint64_t>(INT64_MAX))
    return -1;
  return static_cast<int64_t>(size);
}

// Each call opens its own connection and clears fLastError, takes the transfer resources, then
// reads the thumbnail or default resource block by block into the destination; fLastError is set
// on each failure from the resources step on.
bool TQXPortableDevices::CopyStreamFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                                              TQXStream* DestStream, bool Thumbnail) {
  fLastError.clear();
  auto conn = OpenDevice(sDeviceID);
  if (!conn) return false;
  auto content = ContentOf(*conn);
  if (!content) return false;
  Log("Content: Valid");
  wpd::IPortableDeviceResources* rawRes = nullptr;
  HRESULT hr = content->Transfer(&rawRes);
  // Only a successful call's pointer is attached; success with a null pointer becomes E_POINTER
  // below so the message still carries a failure code.
  auto resources = ComPtr<wpd::IPortableDeviceResources>::Attach(qx::SUCCEEDED(hr) ? rawRes : nullptr);
  if (!resources) {
    hr = qx::SUCCEEDED(hr) ? qx::E_POINTER : hr;
    Log("Transfer Failure: " + Hr(hr));
    fLastError = "Unable to get device resources (" + Hr(hr) + ")";
    return false;
  }
  uint32_t optimal = 0;
  wpd::IStream* rawStream = nullptr;
  bool fullData = !Thumbnail;
  hr = resources->GetStream(sObjectID.c_str(), Thumbnail ? wpd::WPD_RESOURCE_THUMBNAIL : wpd::WPD_RESOURCE_DEFAULT,
                                    wpd::STGM_READ, &optimal, &rawStream);
  if ((qx::FAILED(hr) || !rawStream) && Thumbnail) {
    // The full data stands in for a missing thumbnail.
    if (rawStream) rawStream->Release();
    rawStream = nullptr;
    fullData = true;
    hr = resources->GetStream(sObjectID.c_str(), wpd::WPD_RESOURCE_DEFAULT, wpd::STGM_READ, &optimal, &rawStream);
  }
  auto stream = ComPtr<wpd::IStream>::Attach(qx::SUCCEEDED(hr) ? rawStream : nullptr);
  if (!stream) {
    if (rawStream) rawStream->Release();
    hr = qx::SUCCEEDED(hr) ? qx::E_POINTER : hr;
    Log("GetStream Failure: " + Hr(hr));
    fLastError = "Unable to open the object's data (" + Hr(hr) + ")";
    return false;
  }
  Log("Stream: Valid");
  TQXMemoryStream scratch;
  // With no destination the data goes to a scratch memory stream and is discarded, so the call
  // still checks that the object reads fully.
  TQXStream* dest = DestStream ? DestStream : &scratch;
  uint8_t buffer[kTransferBlock];
  uint64_t total = 0;
  for (;;) {
    uint32_t read = 0;
    hr = stream->Read(buffer, kTransferBlock, &read);
    if (qx::FAILED(hr)) {
      // A device error is not the end of the data.
      Log("Read failure: " + Hr(hr));
      fLastError = "Unable to read from device (" + Hr(hr) + ")";
      return false;
    }
    if (read == 0) break;
    if (read > kTransferBlock) read = kTransferBlock;
    // A short write to the destination, e.g. a full disk behind a file stream, ends the copy as
    // failed.
    if (dest->Write(buffer, read) != read) {
      fLastError = "Unable to write the copied data";
      return false;
    }
    total += read;
  }
  if (fullData) {
    // A size of -1 (unknown) skips the check. For example, 4096 bytes read of an object announced
    // at 5000 fails with "Incomplete transfer: 4096 of 5000 bytes"; a thumbnail is never checked,
    // as its size is not the object's.
    int64_t expected = ObjectSize(content.Get(), sObjectID);
    if (expected >= 0 && static_cast<uint64_t>(expected) != total) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "Incomplete transfer: %" PRIu64 " of %" PRId64 " bytes", total, expected);
      Log(msg);
      fLastError = msg;
      return false;
    }
  }
  dest->SetPosition(0);
  return true;
}

bool TQXPortableDevices::CopyStreamFromDevice(int32_t Index, TQXStream* DestStream, bool Thumbnail) {
  std::string id = Objects(Index).ID;
  return CopyStreamFromDevice(fActiveDeviceID, id, DestStream, Thumbnail);
}

bool TQXPortableDevices::CopyFileFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                                            const std::string& sDestFilename, bool Thumbnail, bool MoveFile) {
  // The data goes to a new file beside the destination, which takes the
  // destination's name only when the copy is complete.
  std::string folder = FolderPart(sDestFilename);
  // An empty destination gets no temporary file and raises the same exception as a failed
  // creation.
  std::string temp = sDestFilename.empty() ? "" : qx::CreateTempFile(folder, ".qxcopy-");
  if (temp.empty()) throw EQXException("Cannot create file \"" + sDestFilename + "\"");
  bool ok = false;
  try {
    // The stream is closed at the end of this block, before the rename; the explicit Flush reports
    // a failed buffered write, which the destructor's flush would not.
    TQXFileStream file(temp, TQXFileStream::fmCreate);
    ok = CopyStreamFromDevice(sDeviceID, sObjectID, &file, Thumbnail);
    if (ok && !file.Flush()) {
      fLastError = "Unable to write file " + sDestFilename;
      ok = false;
    }
  } catch (...) {
    qx::DeleteFile(temp);
    throw;
  }
  if (ok) {
    // umask can only be read by setting it, so it is set to 0 and put straight back; the file then
    // gets the mode a new file would, e.g. 0644 under umask 022.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
    // rename within one folder replaces an existing destination in one step, so a reader sees
    // either the old file or the complete copy.
    if (::rename(temp.c_str(), sDestFilename.c_str()) != 0) {
      fLastError = "Unable to write file " + sDestFilename;
      ok = false;
    }
  }
  if (!ok) {
    qx::DeleteFile(temp);
    return false;
  }
  // The source is deleted only after the rename succeeded; the delete's result is not checked, so
  // the call reports true even if the object stays on the device.
  if (MoveFile) DeleteFromDevice(sDeviceID, sObjectID, true);
  return true;
}

bool TQXPortableDevices::CopyFileFromDevice(int32_t Index, const std::string& sDestFilename, bool Thumbnail,
                                            bool MoveFile) {
  std::string id = Objects(Index).ID;
  return CopyFileFromDevice(fActiveDeviceID, id, sDestFilename, Thumbnail, MoveFile);
}

// Copies each listed object into the folder under its checked file name, stopping with -1 at the
// first refused name or failed copy; files copied before that stay in place. On success returns
// the number of entries.
int32_t TQXPortableDevices::CopyFileFromDevice(const std::vector<std::string>& Indexes, const std::string& sDestFolder,
                                               bool Thumbnail, bool MoveFile) {
  std::string folder = sDestFolder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const auto& entry : Indexes) {
    TQXWPDObject obj = Objects(ParseIndex(entry));
    std::string name = SafeLocalName(obj.Filename);
    if (name.empty()) {
      fLastError = "Invalid file name: " + obj.Filename;
      Log(fLastError);
      return -1;
    }
    if (!CopyFileFromDevice(fActiveDeviceID, obj.ID, folder + name, Thumbnail, MoveFile)) return -1;
  }
  return static_cast<int32_t>(Indexes.size());
}

// Exposes the name check used by the batch copy, so callers can see which local name a device
// object would get, or empty if it would be refused.
std::string TQXPortableDevices::LocalFileName(const std::string& sFilename) { return SafeLocalName(sFilename); }

// Works only with an active device; it opens a connection of its own and counts only S_OK as
// success.
bool TQXPortableDevices::Cancel() {
  if (fActiveDeviceID.empty()) return false;
  auto conn = OpenDevice(fActiveDeviceID);
  if (!conn) return false;
  return conn->Device->Cancel() == qx::S_OK;
}

// Creates the object in the given folder with name and size taken from the local file, then
// streams the file into it and commits. Both IDs must be non-empty; a source that cannot be opened
// raises from the TQXFileStream constructor.
bool TQXPortableDevices::CopyFileToDevice(const std::string& sDeviceID, const std::string& sFolderID,
                                          const std::string& sSourceFilename, bool MoveFile) {
  if (sDeviceID.empty() || sFolderID.empty()) return false;
  fLastError.clear();
  bool result = false;
  {
    // The block scope releases the stream, content and connection and closes the local file before
    // the source may be deleted below.
    auto conn = OpenDevice(sDeviceID);
    if (!conn) return false;
    auto content = ContentOf(*conn);
    if (!content) return false;
    auto values = TryCreate<wpd::IPortableDeviceValues>(wpd::CLSID_PortableDeviceValues, wpd::IID_IPortableDeviceValues);
    if (!values) return false;
    Log("Copying " + sSourceFilename + " to folder: " + sFolderID);
    TQXFileStream file(sSourceFilename, TQXFileStream::fmOpenRead);
    std::string name = FileNamePart(sSourceFilename);
    values->SetStringValue(wpd::WPD_OBJECT_PARENT_ID, sFolderID.c_str());
    values->SetStringValue(wpd::WPD_OBJECT_NAME, name.c_str());
    values->SetStringValue(wpd::WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
    // Size returns -1 on failure; that is sent as 0 rather than wrapping to a huge unsigned value.
    values->SetUnsignedLargeIntegerValue(wpd::WPD_OBJECT_SIZE, static_cast<uint64_t>(std::max<int64_t>(0, file.Size())));
    wpd::IStream* rawStream = nullptr;
    uint32_t optimal = 0;
    char* cookie = nullptr;
    HRESULT hr = content->CreateObjectWithPropertiesAndData(values.Get(), &rawStream, &optimal, &cookie);
    qx::CoTaskMemFree(cookie);
    auto stream = ComPtr<wpd::IStream>::Attach(qx::SUCCEEDED(hr) ? rawStream : nullptr);
    if (!stream) {
      if (rawStream) rawStream->Release();
      hr = qx::SUCCEEDED(hr) ? qx::E_POINTER : hr;
      Log("CreateObject Failure: " + Hr(hr));
      fLastError = "Unable to create the object (" + Hr(hr) + ")";
      return false;
    }
    Log("Stream: Valid");
    uint8_t buffer[kTransferBlock];
    bool writeFailed = false;
    // After a failed block the loop goes on reading and writing the rest, and the commit still
    // runs; only the first failure's code is kept in fLastError.
    for (;;) {
      int64_t n = file.Read(buffer, kTransferBlock);
      Log("Bytes read: " + std::to_string(n));
      if (n <= 0) break;
      uint32_t written = 0;
      hr = stream->Write(buffer, static_cast<uint32_t>(n), &written);
      // Any code other than S_OK, success codes such as S_FALSE included, counts as a failed
      // block.
      if (hr != qx::S_OK) {
        Log("Write failure: " + Hr(hr));
        if (!writeFailed) fLastError = "Unable to write to device (" + Hr(hr) + ")";
        writeFailed = true;
      }
    }
    hr = stream->Commit(wpd::STGC_DEFAULT);
    if (hr == qx::S_OK) {
      // A block the device did not take leaves the new object incomplete.
      result = !writeFailed;
      Log("File copied");
    } else {
      Log("Commit failure!");
      // After a failed block the commit fails for that reason: keep the first.
      if (!writeFailed) fLastError = "Unable to commit the object (" + Hr(hr) + ")";
    }
  }
  // Runs after the scope so the local file is already closed; the deletion's result is not
  // checked.
  if (result && MoveFile) qx::DeleteFile(sSourceFilename);
  return result;
}

// Stops at the first file that fails and returns -1; files before it stay on the device and, with
// MoveFile, their local copies are already gone.
int32_t TQXPortableDevices::CopyFileToDevice(const std::string& sDeviceID, const std::string& sFolderID,
                                             const std::vector<std::string>& SourceFilenames, bool MoveFile) {
  for (const auto& f : SourceFilenames)
    if (!CopyFileToDevice(sDeviceID, sFolderID, f, MoveFile)) return -1;
  return static_cast<int32_t>(SourceFilenames.size());
}

// Builds a collection of the IDs, deletes them in one call and returns the number of result
// entries on S_OK, else -1 (S_FALSE included). sResultText comes from the first result entry: a
// message for an error code, otherwise its text. bSingle only decides whether the log names the
// first ID.
int32_t TQXPortableDevices::DeleteObjects(const std::string& sDeviceID, const std::vector<std::string>& ObjectIDs,
                                          bool bSingle, bool bDeleteSubObjects, std::string& sResultText) {
  int32_t result = -1;
  fLastError.clear();
  sResultText.clear();
  auto conn = OpenDevice(sDeviceID);
  if (!conn) return -1;
  auto content = ContentOf(*conn);
  if (!content) return -1;
  auto ids = TryCreate<wpd::IPortableDevicePropVariantCollection>(wpd::CLSID_PortableDevicePropVariantCollection,
                                                                  wpd::IID_IPortableDevicePropVariantCollection);
  auto results = TryCreate<wpd::IPortableDevicePropVariantCollection>(wpd::CLSID_PortableDevicePropVariantCollection,
                                                                      wpd::IID_IPortableDevicePropVariantCollection);
  auto scratch = TryCreate<wpd::IPortableDeviceValues>(wpd::CLSID_PortableDeviceValues, wpd::IID_IPortableDeviceValues);
  if (!ids || !results || !scratch) return -1;
  for (const auto& id : ObjectIDs) {
    // The scratch values object turns each ID string into a PropVariant: set as a string, read
    // back as a value. An ID that fails this is left out silently.
    scratch->SetStringValue(wpd::WPD_OBJECT_ID, id.c_str());
    wpd::PropVariant pv;
    if (qx::SUCCEEDED(scratch->GetValue(wpd::WPD_OBJECT_ID, &pv))) ids->Add(&pv);
  }
  Log("Deleting file: " + (bSingle && !ObjectIDs.empty() ? ObjectIDs[0] : std::string()));
  wpd::IPortableDevicePropVariantCollection* rawResults = nullptr;
  HRESULT hr = content->Delete(bDeleteSubObjects ? wpd::PORTABLE_DEVICE_DELETE_WITH_RECURSION
                                                 : wpd::PORTABLE_DEVICE_DELETE_NO_RECURSION,
                               ids.Get(), &rawResults);
  // The pre-made empty collection stays when the device returns none, so GetCount below always has
  // an object.
  if (rawResults) results = ComPtr<wpd::IPortableDevicePropVariantCollection>::Attach(rawResults);
  uint32_t count = 0;
  results->GetCount(&count);
  if (hr == qx::S_OK) result = static_cast<int32_t>(count);
  else fLastError = "Unable to delete (" + Hr(hr) + ")";
  if (count > 0) {
    wpd::PropVariant first;
    if (qx::SUCCEEDED(results->GetAt(0, &first))) {
      if (first.vt == wpd::VT_ERROR) {
        sResultText = SystemMessage(first.scode);
      } else {
        char* text = nullptr;
        // A non-error entry is turned back into a string through the same scratch object; the
        // returned text is freed with CoTaskMemFree.
        if (qx::SUCCEEDED(scratch->SetValue(wpd::WPD_OBJECT_ID, &first)) &&
            qx::SUCCEEDED(scratch->GetStringValue(wpd::WPD_OBJECT_ID, &text)) && text)
          sResultText = text;
        qx::CoTaskMemFree(text);
      }
    }
    Log("Delete: " + sResultText);
  }
  return result;
}

int32_t TQXPortableDevices::DeleteFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                                             bool bDeleteSubObjects) {
  std::string text;
  return DeleteObjects(sDeviceID, {sObjectID}, true, bDeleteSubObjects, text);
}

int32_t TQXPortableDevices::DeleteFromDevice(const std::string& sDeviceID, const std::string& sObjectID,
                                             bool bDeleteSubObjects, std::string& sResultText) {
  return DeleteObjects(sDeviceID, {sObjectID}, true, bDeleteSubObjects, sResultText);
}

int32_t TQXPortableDevices::DeleteFromDevice(const std::string& sDeviceID, const std::vector<std::string>& ssObjectIDs,
                                             bool bDeleteSubObjects) {
  std::string text;
  return DeleteObjects(sDeviceID, ssObjectIDs, false, bDeleteSubObjects, text);
}

int32_t TQXPortableDevices::DeleteFromDevice(const std::string& sDeviceID, const std::vector<std::string>& ssObjectIDs,
                                             bool bDeleteSubObjects, std::string& sResultText) {
  return DeleteObjects(sDeviceID, ssObjectIDs, false, bDeleteSubObjects, sResultText);
}

// Each entry is parsed as an index into the active device's object list; the IDs are then deleted
// in one call.
int32_t TQXPortableDevices::DeleteFromDevice(const std::vector<std::string>& Indexes, bool bDeleteSubObjects) {
  std::vector<std::string> ids;
  for (const auto& entry : Indexes) ids.push_back(Objects(ParseIndex(entry)).ID);
  std::string text;
  return DeleteObjects(fActiveDeviceID, ids, false, bDeleteSubObjects, text);
}
