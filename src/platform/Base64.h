#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace quorvel {

// Standard base64 (RFC 4648 alphabet, "=" padding, one line).
QString encodeBase64(const QByteArray& bytes);

// Strict standard base64: the length is a multiple of four, padding is present, no white space or other
// character outside the alphabet, and the unused bits before the padding are zero. Nothing otherwise.
std::optional<QByteArray> decodeBase64Strict(QStringView text);
// The same for base64 held as ASCII bytes (a sealed file read from disk), without widening it to UTF-16.
std::optional<QByteArray> decodeBase64Strict(QByteArrayView ascii);
// The size `ascii` decodes to when it is valid, judged by its length and padding alone; -1 when its length
// is not a multiple of four.
qsizetype decodedBase64Size(QByteArrayView ascii);
// Decodes `ascii` strictly into `out`, which holds decodedBase64Size(ascii) bytes; the decoded size, or -1
// when the text is not strict base64 (what reached `out` then means nothing).
qsizetype decodeBase64StrictInto(QByteArrayView ascii, char* out);

} // namespace quorvel
