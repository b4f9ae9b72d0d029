#include "platform/Base64.h"

#include <array>

namespace quorvel {

namespace {

// The value of each character of the alphabet; -1 for every other byte, "=" included.
constexpr std::array<signed char, 256> alphabetValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return values;
}();

int valueOf(char c)
{
    return alphabetValues[static_cast<unsigned char>(c)];
}

} // namespace

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

qsizetype decodedBase64Size(QByteArrayView ascii)
{
    if (ascii.size() % 4 != 0) {
        return -1;
    }
    qsizetype padding = 0;
    while (padding < 2 && padding < ascii.size() && ascii[ascii.size() - 1 - padding] == '=') {
        ++padding;
    }
    return ascii.size() / 4 * 3 - padding;
}

// One pass that checks and decodes together: a library file is hundreds of megabytes of base64, and the
// text is read at every start.
qsizetype decodeBase64StrictInto(QByteArrayView ascii, char* out)
{
    const qsizetype size = decodedBase64Size(ascii);
    if (size < 0) {
        return -1;
    }
    const qsizetype groups = ascii.size() / 4;
    const qsizetype padding = groups * 3 - size;
    const auto* in = reinterpret_cast<const unsigned char*>(ascii.data());
    auto* to = reinterpret_cast<unsigned char*>(out);
    int invalid = 0;
    const qsizetype wholeGroups = padding > 0 ? groups - 1 : groups;
    for (qsizetype group = 0; group < wholeGroups; ++group, in += 4, to += 3) {
        const int a = alphabetValues[in[0]];
        const int b = alphabetValues[in[1]];
        const int c = alphabetValues[in[2]];
        const int d = alphabetValues[in[3]];
        invalid |= a | b | c | d; // negative once any character is outside the alphabet
        const auto bits = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        to[0] = static_cast<unsigned char>(bits >> 16);
        to[1] = static_cast<unsigned char>(bits >> 8);
        to[2] = static_cast<unsigned char>(bits);
    }
    if (invalid < 0) {
        return -1;
    }
    if (padding > 0) {
        // The last group: two or three characters, then the padding, with the unused bits zero.
        const int a = valueOf(char(in[0]));
        const int b = valueOf(char(in[1]));
        const int c = padding == 1 ? valueOf(char(in[2])) : 0;
        if (a < 0 || b < 0 || c < 0 || (padding == 2 && (b & 0x0f) != 0) ||
            (padding == 1 && (c & 0x03) != 0)) {
            return -1;
        }
        to[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
        if (padding == 1) {
            to[1] = static_cast<unsigned char>(((b & 0x0f) << 4) | (c >> 2));
        }
    }
    return size;
}

std::optional<QByteArray> decodeBase64Strict(QByteArrayView ascii)
{
    const qsizetype size = decodedBase64Size(ascii);
    if (size < 0) {
        return std::nullopt;
    }
    QByteArray bytes(size, Qt::Uninitialized);
    if (decodeBase64StrictInto(ascii, bytes.data()) != size) {
        return std::nullopt;
    }
    return bytes;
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
