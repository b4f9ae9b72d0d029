// The PDF reader on Poppler, in a library of its own (see platform/linux/ModuleEntries.h).

#include "platform/PdfReader.h"
#include "platform/linux/ModuleEntries.h"

#include <poppler-qt6.h>

namespace {

// Sole owner of the Poppler document; each page object lives only for the call that asks for it.
class PopplerPdfDocument final : public quorvel::PdfDocument {
public:
    explicit PopplerPdfDocument(std::unique_ptr<Poppler::Document> document) : m_document(std::move(document))
    {
        // The hints belong to the document, so setting them once covers every page rendered later.
        m_document->setRenderHint(Poppler::Document::Antialiasing);
        m_document->setRenderHint(Poppler::Document::TextAntialiasing);
    }

    bool isLocked() const override { return m_document->isLocked(); }
    int pageCount() const override { return m_document->numPages(); }
    QString pageText(int index) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->text(QRectF()) : QString();
    }
    QImage pageImage(int index, int width) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        if (!page) {
            return {};
        }
        // A page 612 points wide asked for at 1224 pixels gives 144 dpi. Using it for both axes
        // keeps the proportions, and a page without width falls back to 72 instead of dividing by
        // zero.
        const QSizeF points = page->pageSizeF();
        // The page's width in `width` pixels (72 points to the inch).
        const double dpi = points.width() > 0 ? 72.0 * width / points.width() : 72.0;
        return page->renderToImage(dpi, dpi);
    }

private:
    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace

// The caller owns the returned object and gets null when Poppler cannot load the file. A locked
// document is still returned, and isLocked() tells.
extern "C" __attribute__((visibility("default"))) quorvel::PdfDocument* quorvel_open_pdf(const QString& path)
{
    static_assert(std::is_same_v<decltype(&quorvel_open_pdf), quorvel::modules::OpenPdf>);
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) {
        return nullptr;
    }
    return new PopplerPdfDocument(std::move(document));
}
