/*
 * Maps a MIME type or a file name's extension to a WPD content type and object format, using one
 * table, kTypes, for both lookups. Each lookup scans the table from the top, so the first matching
 * row wins. Rows with an empty extension list serve only MIME lookups. This gives aliases such as
 * image/x-ms-bmp or audio/x-wav the same pair as their main row without adding extensions.
 */
#include "devices/wpdsvc/mediatypes.h"

#include <sstream>

namespace qx::wpdsvc {

namespace {

using namespace qx::wpd;

struct MediaType {
  const char* mime;
  const char* extensions;  // separated by blanks; may be empty
  GUID type;
  GUID format;
};

const MediaType kTypes[] = {
    {"image/jpeg", "jpg jpeg jpe", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_EXIF},
    {"image/png", "png", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_PNG},
    {"image/tiff", "tif tiff", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_TIFF},
    {"image/bmp", "bmp", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_BMP},
    {"image/x-ms-bmp", "", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_BMP},
    {"image/gif", "gif", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_GIF},
    {"image/jp2", "jp2", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_JP2},
    {"video/mp4", "mp4", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_MP4},
    {"video/mpeg", "mpg mpeg", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_MPEG},
    {"video/x-msvideo", "avi", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_AVI},
    {"video/avi", "", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_AVI},
    {"video/3gpp", "3gp", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_3GP},
    {"video/x-ms-wmv", "wmv", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_WMV},
    {"audio/mpeg", "mp3", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3},
    {"audio/wav", "wav", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_WAVE},
    {"audio/x-wav", "", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_WAVE},
    {"audio/ogg", "ogg", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_OGG},
    {"audio/x-flac", "flac", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_FLAC},
    {"audio/aac", "aac", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_AAC},
    {"audio/x-ms-wma", "wma", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_WMA},
    {"text/plain", "txt", WPD_CONTENT_TYPE_DOCUMENT, WPD_OBJECT_FORMAT_TEXT},
    {"text/html", "htm html", WPD_CONTENT_TYPE_DOCUMENT, WPD_OBJECT_FORMAT_HTML},
    {"text/xml", "xml", WPD_CONTENT_TYPE_DOCUMENT, WPD_OBJECT_FORMAT_XML},
};

// Splits the blank-separated list into words and compares whole words, so "jp" does not match "jpg
// jpeg jpe". An empty list yields no words and never matches.
bool HasExtension(const char* list, const std::string& ext) {
  std::istringstream words(list);
  std::string w;
  while (words >> w)
    if (w == ext) return true;
  return false;
}

}  // namespace

// Matching ignores letter case: "IMAGE/JPEG" lowers to "image/jpeg" and takes the first row.
// Parameters are not stripped, so "text/plain; charset=utf-8" finds no row, fails every prefix
// test below and ends as a generic file.
void TypeOfMime(const std::string& mime, ObjectProps* p) {
  const std::string m = AsciiLower(mime);
  for (const auto& t : kTypes)
    if (m == t.mime) {
      p->contentType = t.type;
      p->format = t.format;
      return;
    }
  // Raw formats and the like: the kind of content is still known.
  p->format = WPD_OBJECT_FORMAT_UNSPECIFIED;
  // rfind(prefix, 0) == 0 is a prefix test. For example, "image/x-raw" is not in the table but
  // still becomes an image with an unspecified format.
  p->contentType = m.rfind("image/", 0) == 0   ? WPD_CONTENT_TYPE_IMAGE
                   : m.rfind("video/", 0) == 0 ? WPD_CONTENT_TYPE_VIDEO
                   : m.rfind("audio/", 0) == 0 ? WPD_CONTENT_TYPE_AUDIO
                                               : WPD_CONTENT_TYPE_GENERIC_FILE;
}

// Both fields are reset first so every early return leaves a generic file. The extension is the
// text after the last dot: "IMG.0001.JPG" gives "jpg". "README" (no dot) and "name." (empty
// extension) stay generic.
void TypeOfFile(const std::string& name, ObjectProps* p) {
  p->contentType = WPD_CONTENT_TYPE_GENERIC_FILE;
  p->format = WPD_OBJECT_FORMAT_UNSPECIFIED;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return;
  const std::string ext = AsciiLower(name.substr(dot + 1));
  if (ext.empty()) return;
  for (const auto& t : kTypes)
    if (HasExtension(t.extensions, ext)) {
      p->contentType = t.type;
      p->format = t.format;
      return;
    }
}

}  // namespace qx::wpdsvc
