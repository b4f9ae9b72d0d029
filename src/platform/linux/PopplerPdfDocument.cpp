// The PDF reader on Poppler, loaded with its library on the first PDF.

#include "platform/linux/PopplerPdfDocument.h"

#include "platform/PlatformLog.h"
#include "platform/linux/LoadedModule.h"
#include "platform/linux/ModuleEntries.h"

#include <stdexcept>

namespace quorvel {

std::unique_ptr<PdfDocument> openPdfDocument(const QString& path)
{
    // Poppler and what it loads (about sixty libraries) come with the reader's own library, on the first PDF
    // rather than at every start of the program.
    static LoadedModule module(QString::fromLatin1(modules::pdfFile));
    modules::OpenPdf open = nullptr;
    try {
        open = reinterpret_cast<modules::OpenPdf>(module.entry(modules::openPdfEntry));
    } catch (const std::runtime_error& failure) {
        // As a file that cannot be opened: the caller says so in its own words.
        qCWarning(platformLog, "PDF files cannot be read. %s", failure.what());
        return nullptr;
    }
    return std::unique_ptr<PdfDocument>(open(path));
}

} // namespace quorvel
