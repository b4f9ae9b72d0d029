#pragma once

#include <QByteArray>
#include <QString>

struct pam_message;
struct pam_response;

namespace quorvel {

// Checks the password of one local user through PAM, without any window: the part of the device-owner
// check that runs off the main thread. Blocking; safe from any thread (every call has its own PAM handle).
class PamPasswordCheck {
public:
    enum class Outcome {
        Accepted,    // the password is the user's
        Rejected,    // PAM refused it (wrong password, too many tries, access denied)
        Unavailable, // PAM could not check it (no usable configuration, unreadable data, a question we do not
                     // answer)
    };

    PamPasswordCheck() = delete;

    // Whether PAM has a usable configuration for `service`: pam_start succeeds for the user.
    static bool serviceUsable(const QString& service, const QString& user);

    // Authenticates `user` under `service` with `password` (UTF-8), then wipes `password`. An empty password
    // or one holding a NUL byte is rejected without asking PAM; PAM itself is told to refuse accounts
    // without a password.
    static Outcome check(const QString& service, const QString& user, QByteArray& password);

    // How a result code of pam_authenticate maps onto an outcome.
    static Outcome outcomeOf(int pamResult);

    // What the conversation function answers with, for one check.
    struct Conversation {
        const QByteArray* password = nullptr;
        bool answered = false; // the one hidden-input prompt was answered
    };

    // The PAM conversation function: answers the first hidden-input prompt with the password, accepts
    // informational and error texts without an answer, and refuses everything else (a visible-input prompt,
    // a second hidden prompt, binary prompts) with PAM_CONV_ERR, leaving no answers allocated.
    static int converse(int count, const pam_message** messages, pam_response** responses, void* data);

    // The user this process runs as (from the password database), empty when it cannot be found.
    static QString currentUser();

    // Overwrites the bytes of `secret` with zeros in a way the compiler keeps.
    static void wipe(QByteArray& secret);
};

} // namespace quorvel
