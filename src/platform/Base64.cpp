#include "platform/Base64.h"

namespace quorvel {

namespace {

bool isStandardAlphabet(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

} // namespace

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> decodeBase64Strict(QByteArrayView ascii)
{
    if (ascii.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    while (padding < 2 && padding < ascii.size() && ascii[ascii.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (qsizetype i = 0; i < ascii.size() - padding; ++i) {
        if (!isStandardAlphabet(QChar::fromLatin1(ascii[i]))) {
            return std::nullopt;
        }
    }
    // No copy of the text: a library file is hundreds of megabytes.
    const QByteArray bytes = QByteArray::fromRawData(ascii.data(), ascii.size());
    auto result = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    // Only the last group can hide bits under its padding; re-encoding it gives back the same four characters
    // exactly when those bits are zero.
    if (padding > 0) {
        const QByteArray lastGroup = bytes.last(4);
        if (QByteArray::fromBase64(lastGroup).toBase64() != lastGroup) {
            return std::nullopt;
        }
    }
    return result.decoded;
}

std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
    }
    return decodeBase64Strict(QByteArrayView(text.toLatin1()));
}

} // namespace quorvel
