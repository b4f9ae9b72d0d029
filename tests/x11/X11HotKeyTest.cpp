#include "platform/linux/X11HotKey.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace quorvel {
namespace {

const QKeyCombination superShiftV(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V);
const QKeyCombination controlAltK(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
const QKeyCombination controlAltJ(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);

// A second X client that grabs a key for itself, as another program's global shortcut would.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    // False when the key is held already (by us, for instance).
    bool grab(xcb_keysym_t keysym, uint16_t modifiers)
    {
        auto* symbols = xcb_key_symbols_alloc(m_connection);
        auto* keycodes = xcb_key_symbols_get_keycode(symbols, keysym);
        const auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, modifiers, keycodes[0],
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        auto* error = xcb_request_check(m_connection, cookie);
        const bool taken = error == nullptr;
        std::free(error);
        std::free(keycodes);
        xcb_key_symbols_free(symbols);
        return taken;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

class X11HotKeyTest : public ::testing::Test {
protected:
    X11HotKeyTest()
    {
        QObject::connect(&hotKey, &HotKey::pressed, [this] { ++presses; });
    }

    // Presses keys with xdotool and waits until the hot key has fired `expected` times in all.
    void pressAndAwait(const QString& keys, int expected)
    {
        xdotool({QStringLiteral("key"), keys});
        spinUntil([&] { return presses >= expected; });
    }

    X11HotKey hotKey;
    int presses = 0;
};

TEST_F(X11HotKeyTest, FiresWhateverLockKeyIsOn)
{
    ASSERT_TRUE(hotKey.isAvailable());
    ASSERT_TRUE(hotKey.registerKey(superShiftV));
    EXPECT_EQ(hotKey.registeredKey(), superShiftV);

    pressAndAwait(QStringLiteral("super+shift+v"), 1);
    xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    pressAndAwait(QStringLiteral("super+shift+v"), 2);
    xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")});
    pressAndAwait(QStringLiteral("super+shift+v"), 3);
    xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    EXPECT_EQ(presses, 3);
}

TEST_F(X11HotKeyTest, RegisteringTheSameKeyAgainKeepsIt)
{
    ASSERT_TRUE(hotKey.registerKey(superShiftV));
    ASSERT_TRUE(hotKey.registerKey(superShiftV));
    pressAndAwait(QStringLiteral("super+shift+v"), 1);
}

TEST_F(X11HotKeyTest, ANewKeyReplacesTheOldOne)
{
    ASSERT_TRUE(hotKey.registerKey(superShiftV));
    ASSERT_TRUE(hotKey.registerKey(controlAltJ));
    EXPECT_EQ(hotKey.registeredKey(), controlAltJ);
    pressAndAwait(QStringLiteral("ctrl+alt+j"), 1);

    // The old key is free again: another program can take it, and the new one is still ours.
    OtherClient other;
    EXPECT_TRUE(other.grab('v', XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT));
    EXPECT_FALSE(other.grab('j', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
}

TEST_F(X11HotKeyTest, AKeyHeldByAnotherClientFailsAndTheOldKeyStays)
{
    OtherClient other;
    ASSERT_TRUE(other.grab('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    ASSERT_TRUE(hotKey.registerKey(superShiftV));

    EXPECT_FALSE(hotKey.registerKey(controlAltK));
    EXPECT_EQ(hotKey.registeredKey(), superShiftV);
    pressAndAwait(QStringLiteral("super+shift+v"), 1);
}

TEST_F(X11HotKeyTest, AKeyHeldByAnotherClientOnlyUnderALockKeyStillFails)
{
    OtherClient other;
    ASSERT_TRUE(other.grab('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK));
    EXPECT_FALSE(hotKey.registerKey(controlAltK));
    EXPECT_EQ(hotKey.registeredKey(), std::nullopt);
    // The variants the failed attempt did take were let go again.
    EXPECT_TRUE(other.grab('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
}

} // namespace
} // namespace quorvel
