// The PDF reader on Poppler.

#include "platform/linux/PopplerPdfDocument.h"

#include <poppler-qt6.h>

namespace quorvel {

namespace {

class PopplerPdfDocument final : public PdfDocument {
public:
    explicit PopplerPdfDocument(std::unique_ptr<Poppler::Document> document) : m_document(std::move(document))
    {
    }

    bool isLocked() const override { return m_document->isLocked(); }
    int pageCount() const override { return m_document->numPages(); }
    QString pageText(int index) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_document->page(index);
        return page ? page->text(QRectF()) : QString();
    }

private:
    std::unique_ptr<Poppler::Document> m_document;
};

} // namespace

std::unique_ptr<PdfDocument> openPdfDocument(const QString& path)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) {
        return nullptr;
    }
    return std::make_unique<PopplerPdfDocument>(std::move(document));
}

} // namespace quorvel
