#include "platform/Base64.h"

namespace quorvel {

namespace {

bool isStandardAlphabet(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

bool isUrlAlphabet(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

} // namespace

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=') {
        ++padding;
    }
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isStandardAlphabet(text[i])) {
            return std::nullopt;
        }
    }
    const QByteArray ascii = text.toLatin1();
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    // Re-encoding gives back the same text only when the bits hidden under the padding are zero.
    if (result.decoded.toBase64() != ascii) {
        return std::nullopt;
    }
    return result.decoded;
}

QString encodeBase64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decodeBase64Url(QStringView text)
{
    QStringView body = text;
    while (body.endsWith(u'=')) {
        body.chop(1);
    }
    if (text.size() - body.size() > 2 || body.size() % 4 == 1) {
        return std::nullopt;
    }
    for (QChar c : body) {
        if (!isUrlAlphabet(c)) {
            return std::nullopt;
        }
    }
    auto result = QByteArray::fromBase64Encoding(
        body.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return result.decoded;
}

} // namespace quorvel
