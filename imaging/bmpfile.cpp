// BMP files: the writer (the reader is QXImportBMPFile, reached through the
// content-detecting loaders).
#include "imaging/dib.h"
#include "imaging/imagefile.h"

bool QXSaveBMP(const std::string& path, const TQXBitmap& bmp, const TIOParams& params) {
  return QXSaveImageFile(path, qxffBMP, bmp, params);
}
