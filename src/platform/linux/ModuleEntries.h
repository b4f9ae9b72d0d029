#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace quorvel {

class PdfDocument;

// The parts of the program that live in libraries of their own, built beside it, so that the large
// libraries they use (Tesseract, Poppler and what those load) are loaded on first use instead of at every
// start: their files and entry points, shared by each library and its loader (LoadedModule).
namespace modules {

// Text recognition with Tesseract (platform/linux/modules/OcrModule.cpp).
inline constexpr char ocrFile[] = "libquorvel-ocr.so";
inline constexpr char recognizeTextEntry[] = "quorvel_recognize_text";
// The lines of text in `gray` (Format_Grayscale8), as Tesseract gives them; false when Tesseract cannot
// start (no language data under `dataPath`, or in its own places when it is empty) or reports an error
// (its deadline of `timeLimitMs` included).
using RecognizeText = bool (*)(const QImage& gray, int timeLimitMs, const QByteArray& dataPath,
                               QStringList* lines);

// PDF files with Poppler (platform/linux/modules/PdfModule.cpp).
inline constexpr char pdfFile[] = "libquorvel-pdf.so";
inline constexpr char openPdfEntry[] = "quorvel_open_pdf";
// The document at `path`, owned by the caller; null when it cannot be opened as a PDF.
using OpenPdf = PdfDocument* (*)(const QString& path);

} // namespace modules

} // namespace quorvel
