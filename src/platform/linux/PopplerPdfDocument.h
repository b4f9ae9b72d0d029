#pragma once

#include "platform/PdfReader.h"

namespace quorvel {

// Opens the PDF file at `path` with Poppler; nullptr when it cannot be opened as a PDF. The program's
// PdfReader.
std::unique_ptr<PdfDocument> openPdfDocument(const QString& path);

} // namespace quorvel
