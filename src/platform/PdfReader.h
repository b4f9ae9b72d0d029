#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

namespace quorvel {

// The text layer and the pictures of a PDF file's pages, read page by page. Blocking: use it off the main
// thread. Separate documents may be read on separate threads at once.
class PdfDocument {
public:
    virtual ~PdfDocument() = default;

    // Whether a password is needed before the pages can be read.
    virtual bool isLocked() const = 0;
    virtual int pageCount() const = 0;
    // The page's plain text; empty when the page cannot be had or has no text.
    virtual QString pageText(int index) const = 0;
    // The page drawn `width` pixels wide, smoothed; null when the page cannot be had.
    virtual QImage pageImage(int index, int width) const = 0;
};

// Opens the PDF file at `path`; nullptr when it cannot be opened as a PDF. Blocking, like the document's
// reads. The program's reader is Poppler's (platform/linux/PopplerPdfDocument.h); tests hand in the same or
// a double.
using PdfReader = std::function<std::unique_ptr<PdfDocument>(const QString& path)>;

} // namespace quorvel
