// What a file holds, as content type and format: from the MIME type a
// camera's driver reports, or from the extension a file system shows. One
// table serves every provider.
#pragma once
#include <string>

#include "devices/wpdsvc/store.h"

namespace qx::wpdsvc {

// Sets the content type and format of `p` from a MIME type; an unknown one
// of the image, video or audio families keeps its content type with an
// unspecified format, anything else is a generic file.
void TypeOfMime(const std::string& mime, ObjectProps* p);

// The same from a file name's extension (any letter case); an unknown
// extension is a generic file of unspecified format.
void TypeOfFile(const std::string& name, ObjectProps* p);

}  // namespace qx::wpdsvc
