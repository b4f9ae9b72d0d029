/*
 * Runs one PAM password authentication per call and reduces its result to three outcomes. check()
 * and serviceUsable() each put a Conversation on the stack, point a pam_conv at it and open a
 * PamHandle; during authenticate() PAM calls back into converse(), which reads the password
 * through that pointer. No state is shared between calls.
 */
#include "platform/linux/PamPasswordCheck.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

// Frees answers made so far, wiping any password copy in them first.
void dropResponses(pam_response* responses, int count)
{
    if (!responses) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        // Entries not filled in yet are null because the array comes from calloc, so the full
        // count can be passed at any point.
        if (char* answer = responses[i].resp) {
            explicit_bzero(answer, std::strlen(answer));
            std::free(answer);
        }
    }
    std::free(responses);
}

char* copyPassword(const QByteArray& password)
{
    // Allocated with malloc because PAM releases answers with free(). The extra byte is for the
    // terminator: an 8-byte password takes 9.
    char* copy = static_cast<char*>(std::malloc(std::size_t(password.size()) + 1));
    if (copy) {
        std::memcpy(copy, password.constData(), std::size_t(password.size()));
        copy[password.size()] = '\0';
    }
    return copy;
}

// Owns one PAM transaction. The last status is kept because pam_end() wants it, and the
// Conversation behind `conversation` must outlive this object, which is why callers declare it
// first.
class PamHandle {
public:
    PamHandle(const QString& service, const QString& user, const pam_conv* conversation)
    {
        m_status =
            pam_start(service.toUtf8().constData(), user.toUtf8().constData(), conversation, &m_handle);
    }
    ~PamHandle()
    {
        if (m_handle) {
            pam_end(m_handle, m_status);
        }
    }
    PamHandle(const PamHandle&) = delete;
    PamHandle& operator=(const PamHandle&) = delete;

    bool started() const { return m_status == PAM_SUCCESS && m_handle; }
    int authenticate()
    {
        m_status = pam_authenticate(m_handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        return m_status;
    }

private:
    pam_handle_t* m_handle = nullptr;
    int m_status = PAM_SYSTEM_ERR;
};

} // namespace

int PamPasswordCheck::converse(int count, const pam_message** messages, pam_response** responses, void* data)
{
    if (!responses) {
        return PAM_CONV_ERR;
    }
    *responses = nullptr;
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !conversation || !conversation->password) {
        return PAM_CONV_ERR;
    }
    auto* answers = static_cast<pam_response*>(std::calloc(std::size_t(count), sizeof(pam_response)));
    if (!answers) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const pam_message* message = messages[i];
        // A null message gets -1, which matches no accepted style and so ends in PAM_CONV_ERR.
        const int style = message ? message->msg_style : -1;
        if (style == PAM_ERROR_MSG || style == PAM_TEXT_INFO) {
            continue; // shown to nobody: the dialog has its own wording
        }
        // `answered` lives in the Conversation, so it also counts prompts from earlier callbacks
        // of the same check. For an info text followed by two hidden prompts, entry 0 stays null,
        // entry 1 gets the password, and the third message wipes that copy and fails the whole
        // batch.
        if (style != PAM_PROMPT_ECHO_OFF || conversation->answered) {
            dropResponses(answers, count);
            return PAM_CONV_ERR;
        }
        answers[i].resp = copyPassword(*conversation->password);
        if (!answers[i].resp) {
            dropResponses(answers, count);
            return PAM_BUF_ERR;
        }
        conversation->answered = true;
    }
    *responses = answers;
    // From here PAM owns the array and the copies in it, and frees them.
    return PAM_SUCCESS;
}

PamPasswordCheck::Outcome PamPasswordCheck::outcomeOf(int pamResult)
{
    switch (pamResult) {
    case PAM_SUCCESS:
        return Outcome::Accepted;
    case PAM_AUTH_ERR:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
        return Outcome::Rejected;
    // Codes such as PAM_AUTHINFO_UNAVAIL or PAM_CONV_ERR land here, so they are not reported as a
    // wrong password.
    default:
        return Outcome::Unavailable;
    }
}

bool PamPasswordCheck::serviceUsable(const QString& service, const QString& user)
{
    if (service.isEmpty() || user.isEmpty()) {
        return false;
    }
    // pam_start() only sets up the transaction and asks nothing, so an empty password is enough to
    // fill the Conversation.
    QByteArray nothing;
    Conversation conversation{&nothing};
    const pam_conv conv{&PamPasswordCheck::converse, &conversation};
    PamHandle handle(service, user, &conv);
    return handle.started();
}

PamPasswordCheck::Outcome PamPasswordCheck::check(const QString& service, const QString& user,
                                                  QByteArray& password)
{
    // Stays Rejected when the password is empty or holds a NUL, even if the service or user is
    // empty too.
    Outcome outcome = Outcome::Rejected;
    if (!password.isEmpty() && !password.contains('\0')) {
        if (service.isEmpty() || user.isEmpty()) {
            outcome = Outcome::Unavailable;
        } else {
            Conversation conversation{&password};
            const pam_conv conv{&PamPasswordCheck::converse, &conversation};
            PamHandle handle(service, user, &conv);
            outcome = handle.started() ? outcomeOf(handle.authenticate()) : Outcome::Unavailable;
        }
    }
    // Placed after the branches so that a password refused without asking PAM is wiped as well.
    wipe(password);
    return outcome;
}

QString PamPasswordCheck::currentUser()
{
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it has no suggested size; the buffer is then 16384 bytes.
    std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry is not an error to getpwuid_r(): it returns 0 and leaves `found`
    // null, so both are tested.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
        return {};
    }
    // pw_name points into `buffer`, so the name is copied out before the buffer goes away.
    return QString::fromLocal8Bit(found->pw_name);
}

void PamPasswordCheck::wipe(QByteArray& secret)
{
    if (!secret.isEmpty()) {
        // data() detaches a shared copy first; callers hand over the only copy, so this wipes the real bytes.
        explicit_bzero(secret.data(), std::size_t(secret.size()));
    }
    // Must follow the overwrite: clearing first would release the bytes with the password still in
    // them.
    secret.clear();
}

} // namespace quorvel
