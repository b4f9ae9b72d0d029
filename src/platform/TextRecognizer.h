#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace quorvel {

// Finds the text in one image.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // Blocking; callable from a worker thread. Recognised text (lines joined by "\n", at most 32,768
    // grapheme clusters; empty when the image cannot be decoded or has no text), or nullopt when
    // recognition reported an error (the 10-second watchdog included).
    virtual std::optional<QString> recognize(const QString& base64Image) = 0;
};

} // namespace quorvel
