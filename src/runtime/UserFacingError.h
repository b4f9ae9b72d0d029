#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace quorvel {

// Base of every error this program throws on purpose: each carries the sentence a user may see.
class UserFacingError : public std::exception {
public:
    explicit UserFacingError(QString sentence) : m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8())
    {
    }

    // The fixed English sentence shown to the user.
    virtual QString sentence() const { return m_sentence; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_sentence;
    QByteArray m_what;
};

// The sentence a user sees for any caught exception. The own text of an error that carries no sentence of
// ours is logged under "quorvel.errors" (a caller that logs the failure itself uses loggedErrorSentence(),
// whose one line holds that text).
QString errorSentence(std::exception_ptr error);
QString errorSentence(const std::exception& error);
// The same sentence, logging nothing.
QString unloggedErrorSentence(const std::exception_ptr& error);
QString unloggedErrorSentence(const std::exception& error);
// Whether `error` carries a sentence of ours; the own text of any other is for the log alone.
bool carriesSentence(const std::exception& error);

} // namespace quorvel
