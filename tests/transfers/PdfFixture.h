#pragma once

// Small PDF files written by hand for the extraction tests: one Helvetica text line per page; and what the
// extraction tests share: the status lines and a folder to write files into.

#include "TransferTestSupport.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace quorvel {

inline const QString extractionIndexed = QStringLiteral("Contents indexed");
inline const QString extractionPartial = QStringLiteral("Contents indexed · first 32 KB / 100 PDF pages");
inline const QString extractionNoText = QStringLiteral("No selectable text found; scanned PDFs need OCR");

class ExtractionTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) { return writeFileIn(folder, name, bytes); }

    QTemporaryDir folder;
};

// A PDF whose page i shows pageTexts[i] (ASCII; an empty text gives a page without text). With
// `totalSize`, a comment after the header pads the file to exactly that many bytes.
inline QByteArray makePdf(const QStringList& pageTexts, qint64 totalSize = 0, int fontSize = 12)
{
    QList<QByteArray> objects;
    const qsizetype pages = pageTexts.size();
    // 1: catalog, 2: pages, 3: font, then a page and its contents for each page.
    QByteArray kids;
    for (qsizetype i = 0; i < pages; ++i) {
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    }
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (qsizetype i = 0; i < pages; ++i) {
        objects.append(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            QByteArray::number(5 + 2 * i) + " 0 R >>");
        const QByteArray text = pageTexts.at(i).toLatin1();
        const QByteArray content =
            text.isEmpty() ? QByteArray()
                           : "BT /F1 " + QByteArray::number(fontSize) + " Tf 10 720 Td (" + text + ") Tj ET";
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                       "\nendstream");
    }
    auto assemble = [&](const QByteArray& padding) {
        QByteArray pdf = "%PDF-1.4\n" + padding;
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            offsets.append(pdf.size());
            pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
        }
        const qsizetype xref = pdf.size();
        pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets) {
            pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        }
        pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
               " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return pdf;
    };
    QByteArray pdf = assemble({});
    if (totalSize > pdf.size()) {
        // A comment line "%xxx...\n" after the header; the offsets move with it.
        qsizetype fill = totalSize - pdf.size() - 2;
        pdf = assemble("%" + QByteArray(fill, 'x') + "\n");
        fill -= pdf.size() - totalSize; // the start of the cross-reference table has more digits now
        pdf = assemble("%" + QByteArray(fill, 'x') + "\n");
    }
    return pdf;
}

} // namespace quorvel
