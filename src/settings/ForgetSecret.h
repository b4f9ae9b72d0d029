#pragma once

#include <QString>

namespace quorvel {

// Overwrites a typed password or code before letting it go, so the text does not linger in freed memory.
inline void forgetSecret(QString& secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

} // namespace quorvel
