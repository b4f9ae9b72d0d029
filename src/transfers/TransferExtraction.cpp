// Search text of a transferred file: the text layer of a PDF, the bytes of plain-text formats.

#include "platform/PdfReader.h"
#include "platform/UnicodeText.h"
#include "runtime/AppError.h"
#include "transfers/TransferRecords.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <unicode/uchar.h>

namespace quorvel {

namespace {

// 20 MiB. The check in extractPdf uses `>`, so a PDF of exactly 20971520 bytes is still read.
constexpr qint64 largestPdf = 20971520;
constexpr int pdfPageLimit = 100;
// Eight times TransferSearch::limit. A longer text file is read only up to here and its result is
// marked partial.
constexpr qint64 textReadLimit = 262144;

QString statusIndexed()
{
    return QStringLiteral("Contents indexed");
}

// Shared by text files and PDFs, so it names both limits whichever one was reached.
QString statusPartial()
{
    return QStringLiteral("Contents indexed · first 32 KB / 100 PDF pages");
}

// Entries must be lower case, because extract lowers the file's extension before looking it up.
const QSet<QString>& textExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("txt"),   QStringLiteral("md"),   QStringLiteral("csv"),  QStringLiteral("tsv"),
        QStringLiteral("json"),  QStringLiteral("xml"),  QStringLiteral("html"), QStringLiteral("htm"),
        QStringLiteral("log"),   QStringLiteral("yaml"), QStringLiteral("yml"),  QStringLiteral("rtf"),
        QStringLiteral("swift"), QStringLiteral("kt"),   QStringLiteral("java"), QStringLiteral("cs"),
        QStringLiteral("js"),    QStringLiteral("ts"),   QStringLiteral("py"),   QStringLiteral("sql")};
    return extensions;
}

// Lets bounded count UTF-8 bytes without encoding the text. A lone surrogate arrives here as
// U+FFFD and so counts three bytes, the size of that replacement character.
qsizetype utf8Length(char32_t scalar)
{
    if (scalar < 0x80) {
        return 1;
    }
    if (scalar < 0x800) {
        return 2;
    }
    if (scalar < 0x10000) {
        return 3;
    }
    return 4;
}

// Calls visit(scalar, start, end) for each code point of `text` (a lone surrogate counts as U+FFFD).
template <typename Visit> void forEachScalar(const QString& text, Visit visit)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        char32_t scalar = c.unicode();
        qsizetype next = i + 1;
        // A surrogate pair is one scalar over two units. A high surrogate at the very end of the
        // text, or one without a low surrogate after it, falls through to the next branch.
        if (c.isHighSurrogate() && next < text.size() && text.at(next).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(c, text.at(next));
            ++next;
        } else if (c.isSurrogate()) {
            scalar = 0xFFFD;
        }
        // A visitor that returns false ends the walk; bounded uses this to stop at the first
        // scalar that doesn't fit.
        if (!visit(scalar, i, next)) {
            return;
        }
        i = next;
    }
}

// Every control (Cc) and format (Cf) character becomes one space.
QString withoutControls(const QString& text)
{
    QString cleaned;
    cleaned.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar, qsizetype start, qsizetype end) {
        const auto type = u_charType(UChar32(scalar));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            cleaned.append(u' ');
        } else {
            // Copies the original units, not `scalar`, so a lone surrogate passes through
            // unchanged.
            cleaned.append(QStringView(text).sliced(start, end - start));
        }
        return true;
    });
    return cleaned;
}

// Cleans before cutting, because a replacement can shrink the text: a soft hyphen takes two UTF-8
// bytes, the space put in its place one. Line breaks and tabs are control characters too, so the
// stored text is a single line. Text of nothing but whitespace is returned as empty, with a status
// that says so.
TransferSearch finish(const QString& gathered, bool partial)
{
    const QString cleaned = withoutControls(gathered);
    const QString cut = TransferSearch::bounded(cleaned);
    if (trimmedWhitespaceAndNewlines(cut).isEmpty()) {
        return {QString(), QStringLiteral("No selectable text found; scanned PDFs need OCR")};
    }
    // `cut` is a prefix of `cleaned`, so a differing size means that text was dropped here, even
    // if the caller had read the whole file.
    return {cut, partial || cut.size() != cleaned.size() ? statusPartial() : statusIndexed()};
}

TransferSearch extractPdf(const QString& path, qint64 size, const PdfReader& pdf,
                          const CancellationToken& token)
{
    if (size > largestPdf) {
        return {QString(), QStringLiteral("PDF too large to index (20 MB limit)")};
    }
    // An empty `pdf` function gives a null document, which ends in the same status as an
    // unreadable file.
    const std::unique_ptr<PdfDocument> document = pdf ? pdf(path) : nullptr;
    if (!document || document->isLocked()) {
        return {QString(), QStringLiteral("PDF could not be read or is password protected")};
    }
    const int pages = document->pageCount();
    bool partial = pages > pdfPageLimit;
    QString gathered;
    qsizetype gatheredBytes = 0;
    for (int index = 0; index < std::min(pages, pdfPageLimit); ++index) {
        if (token.isCancelled()) {
            throw CancellationError();
        }
        // The line break keeps the last word of a page apart from the first word of the next;
        // finish later turns it into a space.
        const QString page = document->pageText(index) + u'\n';
        gathered += page;
        gatheredBytes += page.toUtf8().size();
        // Further pages could add nothing that survives the cut in finish. Exactly 32768 bytes
        // doesn't stop the loop, so a document that ends there isn't called partial.
        if (gatheredBytes > TransferSearch::limit) {
            partial = true;
            break;
        }
    }
    return finish(gathered, partial);
}

TransferSearch extractText(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError::message(QStringLiteral("Could not open %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.read(textReadLimit);
    // An empty result can also mean an empty file, so only a reported error throws. An empty file
    // goes on to finish and gets the status for missing text.
    if (bytes.isNull() && file.error() != QFileDevice::NoError) {
        throw AppError::message(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    }
    const bool partial = bytes.size() < size;
    // Plain text in UTF-8 has no zero bytes, while UTF-16 text has one in each ASCII character.
    // Only the part read above is checked.
    if (bytes.contains('\0')) {
        return {QString(), QStringLiteral("Text encoding is not supported")};
    }
    // The read limit may split a character, which then decodes to U+FFFD. That never reaches the
    // result: 262144 bytes leave at least about 65536 after cleaning, and finish keeps the first
    // 32768.
    return finish(QString::fromUtf8(bytes), partial);
}

} // namespace

QString TransferSearch::bounded(const QString& text)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    forEachScalar(text, [&](char32_t scalar, qsizetype, qsizetype next) {
        // With 32766 bytes counted, a three-byte character would make 32769, so `end` stays before
        // it and the text closes two bytes short of the limit.
        bytes += utf8Length(scalar);
        if (bytes > limit) {
            return false;
        }
        end = next;
        return true;
    });
    return end == text.size() ? text : text.first(end);
}

TransferSearch TransferSearch::extract(const QString& path, const QString& name, const PdfReader& pdf,
                                       const CancellationToken& token)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        throw AppError::message(QStringLiteral("Could not read the size of %1.").arg(path));
    }
    const qint64 size = info.size();
    // Only the part after the last dot counts: "notes.txt.gz" gives "gz" and is left to filename
    // search.
    const QString extension = QFileInfo(name).suffix().toLower();
    if (extension == QLatin1String("pdf")) {
        return extractPdf(path, size, pdf, token);
    }
    if (textExtensions().contains(extension)) {
        return extractText(path, size);
    }
    return {QString(), QStringLiteral("Filename search only for this format")};
}

} // namespace quorvel
