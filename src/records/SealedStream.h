#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// The refusal of sealed text that is not well-formed base64 of a box (here and in VaultCrypto).
QString invalidPayloadSentence();

// The sealed text of VaultCrypto::sealAscii and openAscii for large values such as the library file, made
// and opened in pieces: a writer holds at most one piece beside what it is given, and opening decodes the
// base64 in pieces (on several threads when asked to) into one box, which it decrypts in place. The bytes
// are the same as VaultCrypto's.
class SealedTextWriter {
public:
    using Sink = std::function<void(QByteArrayView)>;

    // Throws AppError "Invalid key" for a key that is not base64 of 32 bytes.
    SealedTextWriter(const QString& key, const QString& id, Sink sink);
    ~SealedTextWriter();
    SealedTextWriter(const SealedTextWriter&) = delete;
    SealedTextWriter& operator=(const SealedTextWriter&) = delete;

    // Seals the next plaintext bytes and hands the base64 text they complete to the sink.
    void write(QByteArrayView plain);
    // Seals the end: the tag and the base64 padding go to the sink.
    void finish();

private:
    void emitBox(QByteArrayView box, bool last);

    struct Cipher;
    std::unique_ptr<Cipher> m_cipher;
    Sink m_sink;
    QByteArray m_boxCarry; // box bytes not yet a whole base64 group
    QByteArray m_cipherText;
    QByteArray m_text;
};

// Runs work(0) to work(count - 1), each once, in any order and on any threads, and returns once all have
// run. The work given never throws.
using PieceRunner = std::function<void(qsizetype count, const std::function<void(qsizetype piece)>& work)>;

// Opens sealed text held as ASCII bytes, with the errors of VaultCrypto::openAscii: text or key that is not
// strict base64 throws AppError "Invalid encrypted payload", everything the cipher refuses CipherError. The
// base64 is decoded in pieces through `run` (one after another on this thread without it), then
// decrypted in place in one pass.
QByteArray openSealedText(QByteArrayView sealed, const QString& key, const QString& id,
                          const PieceRunner& run = {});

// Sealed text whose base64 was decoded ahead of opening, before the key is known: its box, or nothing when
// the text is not strict base64 (refused only when it is opened, in the order openSealedText refuses).
struct DecodedSealedText {
    std::optional<QByteArray> box;
};
DecodedSealedText decodeSealedText(QByteArrayView sealed, const PieceRunner& run = {});
// Opens text decoded ahead as openSealedText opens `sealed`, the text it was decoded from (read only for a
// key that is no key).
QByteArray openSealedText(DecodedSealedText decoded, QByteArrayView sealed, const QString& key,
                          const QString& id);

} // namespace quorvel
