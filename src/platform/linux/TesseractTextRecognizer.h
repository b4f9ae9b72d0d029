#pragma once

#include "platform/TextRecognizer.h"

#include <QImage>
#include <chrono>

namespace quorvel {

// Text recognition with Tesseract 5 (LSTM engine, English data, automatic page segmentation). Each call
// makes its own engine, so calls from several threads never share one.
class TesseractTextRecognizer : public TextRecognizer {
public:
    // `dataPath` empty: Tesseract's own search (TESSDATA_PREFIX, then the packaged data folder).
    explicit TesseractTextRecognizer(std::chrono::milliseconds timeLimit = std::chrono::seconds(10),
                                     QString dataPath = {});

    std::optional<QString> recognize(const QString& base64Image) override;

    // The image as recognition sees it: decoded with its orientation applied and no larger than
    // `maxSide` on its longer side. A null image when the bytes are no image.
    static QImage decodeImage(const QByteArray& bytes, int maxSide = kMaxSide);

    static constexpr int kMaxSide = 2048;
    static constexpr qsizetype kMaxGraphemes = 32768;

private:
    std::optional<QString> recognizeImage(const QImage& image) const;

    std::chrono::milliseconds m_timeLimit;
    QString m_dataPath;
};

} // namespace quorvel
