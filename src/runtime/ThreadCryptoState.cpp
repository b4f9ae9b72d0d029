/*
 * Hands the calling thread's OpenSSL state back through OPENSSL_thread_stop; other threads keep
 * theirs.
 */
#include "runtime/ThreadCryptoState.h"

#include <openssl/crypto.h>

namespace quorvel {

void releaseThreadCryptoState()
{
    OPENSSL_thread_stop();
}

} // namespace quorvel
