// The device-owner check without a window: the PAM conversation, the mapping of PAM's answers, the checks
// made before any prompt, and one real run of the system's password stack with a wrong password.

#include "platform/linux/PamDeviceAuthenticator.h"
#include "platform/linux/PamPasswordCheck.h"
#include "support/RunTask.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Outcome = PamPasswordCheck::Outcome;

// What one conversation call gave back, copied out so that the tests can compare it after the PAM
// memory has been freed.
struct Exchange {
    int status = PAM_CONV_ERR;
    std::vector<std::optional<std::string>> answers; // one per message; nullopt = no answer text
    bool allocated = false;
    bool answered = false;
};

// Runs the conversation function over messages of the given styles, as a PAM module would call it, and
// frees what it returned.
Exchange converse(const std::vector<int>& styles, const QByteArray& password)
{
    // Sized once and never grown, so the addresses collected in `pointers` stay valid.
    std::vector<pam_message> messages(styles.size());
    std::vector<const pam_message*> pointers;
    for (std::size_t i = 0; i < styles.size(); ++i) {
        messages[i].msg_style = styles[i];
        messages[i].msg = "Password: ";
        pointers.push_back(&messages[i]);
    }
    PamPasswordCheck::Conversation conversation{&password};
    // A non-null start value shows whether a refusal really sets the pointer to null. If it were
    // left as it is, the loop below would read from this address.
    pam_response* responses = reinterpret_cast<pam_response*>(0x1); // must be reset by the function
    Exchange result;
    result.status =
        PamPasswordCheck::converse(int(styles.size()), pointers.data(), &responses, &conversation);
    result.answered = conversation.answered;
    result.allocated = responses != nullptr;
    if (responses) {
        // PAM expects one response per message in a single array, so the number of styles is also
        // the number of responses.
        for (std::size_t i = 0; i < styles.size(); ++i) {
            result.answers.push_back(responses[i].resp ? std::optional<std::string>(responses[i].resp)
                                                       : std::nullopt);
            EXPECT_EQ(responses[i].resp_retcode, 0);
            // By PAM's convention the conversation allocates with malloc and its caller frees,
            // first each answer text and then the array. Freeing a null answer is harmless.
            std::free(responses[i].resp);
        }
        std::free(responses);
    }
    return result;
}

TEST(PamConversation, AnswersTheOneHiddenPromptAndPassesOverInformation)
{
    const Exchange alone = converse({PAM_PROMPT_ECHO_OFF}, "s3cret pass");
    EXPECT_EQ(alone.status, PAM_SUCCESS);
    ASSERT_EQ(alone.answers.size(), 1u);
    EXPECT_EQ(alone.answers[0], std::optional<std::string>("s3cret pass"));
    EXPECT_TRUE(alone.answered);

    // The information and error messages get a response without text, which keeps the password at
    // the index of its prompt, here 2.
    const Exchange mixed = converse({PAM_TEXT_INFO, PAM_ERROR_MSG, PAM_PROMPT_ECHO_OFF}, "pässwörd");
    EXPECT_EQ(mixed.status, PAM_SUCCESS);
    // Stops the test here if the count is wrong, because the lines below index into the answers.
    ASSERT_EQ(mixed.answers.size(), 3u);
    EXPECT_EQ(mixed.answers[0], std::nullopt);
    EXPECT_EQ(mixed.answers[1], std::nullopt);
    EXPECT_EQ(mixed.answers[2], std::optional<std::string>(QByteArray("pässwörd").toStdString()));
}

TEST(PamConversation, RefusesEveryOtherQuestionAndLeavesNothingAllocated)
{
    constexpr int binaryPrompt = 7; // Linux-PAM's PAM_BINARY_PROMPT
    // One question that cannot be answered refuses the whole call, even after a harmless
    // information message. A call without messages is refused too.
    const std::vector<std::vector<int>> refused = {
        {PAM_PROMPT_ECHO_ON},                       // a visible question, e.g. a user name or a one-time code
        {PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_OFF}, // a second hidden question ("new password", "again")
        {PAM_TEXT_INFO, PAM_PROMPT_ECHO_ON},
        {binaryPrompt},
        {},
    };
    for (const auto& styles : refused) {
        const Exchange exchange = converse(styles, "password");
        EXPECT_EQ(exchange.status, PAM_CONV_ERR) << styles.size();
        EXPECT_FALSE(exchange.allocated) << styles.size();
    }
}

TEST(PamConversation, RefusesASecondHiddenPromptInALaterCall)
{
    // The conversation object lives across both calls and is what remembers that the password was
    // already given. The message is the same each time, so only that memory can make the second
    // call fail.
    const QByteArray password("password");
    PamPasswordCheck::Conversation conversation{&password};
    pam_message message{PAM_PROMPT_ECHO_OFF, "Password: "};
    const pam_message* pointer = &message;
    pam_response* responses = nullptr;
    ASSERT_EQ(PamPasswordCheck::converse(1, &pointer, &responses, &conversation), PAM_SUCCESS);
    // The first answer is freed before `responses` is used again, since the second call overwrites
    // the pointer.
    std::free(responses[0].resp);
    std::free(responses);
    EXPECT_EQ(PamPasswordCheck::converse(1, &pointer, &responses, &conversation), PAM_CONV_ERR);
    EXPECT_EQ(responses, nullptr);
}

TEST(PamOutcome, MapsPamResults)
{
    // Rejected means that the password or the user was turned down; Unavailable means that no
    // verdict on the password was reached. An expired password (PAM_NEW_AUTHTOK_REQD) counts as
    // Unavailable, not as Accepted.
    const std::vector<std::pair<int, Outcome>> table = {
        {PAM_SUCCESS, Outcome::Accepted},
        {PAM_AUTH_ERR, Outcome::Rejected},
        {PAM_MAXTRIES, Outcome::Rejected},
        {PAM_PERM_DENIED, Outcome::Rejected},
        {PAM_USER_UNKNOWN, Outcome::Unavailable},
        {PAM_CRED_INSUFFICIENT, Outcome::Unavailable},
        {PAM_AUTHINFO_UNAVAIL, Outcome::Unavailable},
        {PAM_CONV_ERR, Outcome::Unavailable},
        {PAM_ABORT, Outcome::Unavailable},
        {PAM_SYSTEM_ERR, Outcome::Unavailable},
        {PAM_BUF_ERR, Outcome::Unavailable},
        {PAM_NEW_AUTHTOK_REQD, Outcome::Unavailable},
    };
    for (const auto& [code, outcome] : table) {
        EXPECT_EQ(PamPasswordCheck::outcomeOf(code), outcome) << code;
    }
}

TEST(PamPasswordCheck, RefusesEmptyAndNulPasswordsWithoutPamAndWipesThePassword)
{
    const QString user = PamPasswordCheck::currentUser();
    ASSERT_FALSE(user.isEmpty());

    // An empty password is a wrong answer, not a broken setup, hence Rejected.
    QByteArray empty;
    EXPECT_EQ(PamPasswordCheck::check(QStringLiteral("login"), user, empty), Outcome::Rejected);

    // The explicit length keeps the NUL and the bytes after it. PAM takes passwords as C strings
    // and would see only "abc", so such a password is rejected rather than cut short.
    QByteArray withNul("abc\0def", 7);
    EXPECT_EQ(PamPasswordCheck::check(QStringLiteral("login"), user, withNul), Outcome::Rejected);
    EXPECT_TRUE(withNul.isEmpty());

    // The password is wiped on this path as well, although the missing service means it could
    // never be tried.
    QByteArray noService("password");
    EXPECT_EQ(PamPasswordCheck::check(QString(), user, noService), Outcome::Unavailable);
    EXPECT_TRUE(noService.isEmpty());
}

TEST(PamPasswordCheck, ServiceMustBeUsable)
{
    // The service and the user are each left out once, so neither can be usable without the other.
    const QString user = PamPasswordCheck::currentUser();
    EXPECT_FALSE(PamPasswordCheck::serviceUsable(QString(), user));
    EXPECT_FALSE(PamPasswordCheck::serviceUsable(QStringLiteral("login"), QString()));
}

// The system's own stack (service "login") asks for the password through the conversation and refuses a
// wrong one. Slow on purpose: the stack waits a few seconds after a failure.
TEST(PamPasswordCheck, TheSystemStackRejectsAWrongPassword)
{
    // Machines and containers without a PAM setup for this service skip the test, since there the
    // result would say nothing about the password.
    const QString user = PamPasswordCheck::currentUser();
    if (!PamPasswordCheck::serviceUsable(QStringLiteral("login"), user)) {
        GTEST_SKIP() << "PAM has no usable configuration for \"login\" here";
    }
    QByteArray wrong("not-the-password-of-this-user-8d1f");
    EXPECT_EQ(PamPasswordCheck::check(QStringLiteral("login"), user, wrong), Outcome::Rejected);
    EXPECT_TRUE(wrong.isEmpty());
}

// Runs evaluate() to its end and returns the reason it failed with. The shared pointer is taken by
// value, which keeps the authenticator alive while the task runs.
DeviceAuthenticationError::Reason failureOf(std::shared_ptr<PamDeviceAuthenticator> authenticator)
{
    try {
        runUntilDone(authenticator->evaluate(QStringLiteral("Unlock your Quorvel Vault")));
    } catch (const DeviceAuthenticationError& error) {
        return error.reason();
    }
    // This records the failure without leaving the function. The reason returned next differs from
    // the ones the tests expect, so their comparison fails as well.
    ADD_FAILURE() << "evaluate() did not fail";
    return DeviceAuthenticationError::Reason::Failed;
}

TEST(PamDeviceAuthenticator, RefusesBeforeAnyPromptWhenWithdrawnOrUnusable)
{
    // Invalidated before evaluate() is called, so the refusal has to come from the remembered
    // state and not from an interrupted prompt.
    auto withdrawn = std::make_shared<PamDeviceAuthenticator>();
    withdrawn->invalidate();
    EXPECT_EQ(failureOf(withdrawn), DeviceAuthenticationError::Reason::Invalidated);

    // canEvaluate() and evaluate() have to agree: what the first denies, the second refuses with
    // Unavailable.
    auto unusable = std::make_shared<PamDeviceAuthenticator>(QString());
    EXPECT_FALSE(unusable->canEvaluate());
    EXPECT_EQ(failureOf(unusable), DeviceAuthenticationError::Reason::Unavailable);
}

} // namespace
} // namespace quorvel
