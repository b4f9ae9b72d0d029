/*
 * Translates between key symbols, keycodes and modifier bits by asking the X server. keycodesFor
 * and modifierMasks fetch the keyboard tables anew at each call, so their results describe the
 * layout at that moment and are not updated afterwards. Every function blocks for its replies.
 */
#include "platform/linux/X11Keyboard.h"

#include "platform/linux/X11Connection.h"

#include <X11/keysym.h>
#include <memory>
#include <xcb/xcb_keysyms.h>

namespace quorvel::x11 {

namespace {

struct FreeKeySymbols {
    void operator()(xcb_key_symbols_t* symbols) const noexcept { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, FreeKeySymbols>;

} // namespace

QList<xcb_keycode_t> keycodesFor(xcb_connection_t* connection, xcb_keysym_t keysym)
{
    const KeySymbols symbols(xcb_key_symbols_alloc(connection));
    QList<xcb_keycode_t> keycodes;
    if (!symbols) {
        return keycodes;
    }
    const Reply<xcb_keycode_t> found(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    // The array ends with XCB_NO_SYMBOL. Repeated keycodes are dropped, so a caller that works
    // through the list handles each key once.
    for (auto* code = found.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        if (!keycodes.contains(*code)) {
            keycodes.append(*code);
        }
    }
    return keycodes;
}

ModifierMasks modifierMasks(xcb_connection_t* connection)
{
    ModifierMasks masks;
    const Reply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    const KeySymbols symbols(xcb_key_symbols_alloc(connection));
    // Without both tables the usual assignments stand, such as Alt on Mod1 and Super on Mod4; the
    // same defaults remain for any key the loop does not find.
    if (!mapping || !symbols) {
        return masks;
    }
    const auto* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    // Rows 0..2 are Shift, Lock and Control; rows 3..7 are Mod1..Mod5, whose meaning the keys in them give.
    for (int row = 3; row < 8; ++row) {
        const auto bit = static_cast<uint16_t>(1u << row);
        for (int i = 0; i < perModifier; ++i) {
            // The map is one flat array, row after row: with four keycodes per modifier, the
            // second key of Mod2 (row 4) is at 4 * 4 + 1 = 17, and its bit is 1 << 4 = 16. Unused
            // places hold zero.
            const auto keycode = keycodes[row * perModifier + i];
            if (keycode == XCB_NO_SYMBOL) {
                continue;
            }
            // Column 0 is the key's unshifted symbol. If a symbol turns up in several rows, the
            // last row wins.
            switch (xcb_key_symbols_get_keysym(symbols.get(), keycode, 0)) {
            case XK_Num_Lock:
                masks.numLock = bit;
                break;
            case XK_Super_L:
            case XK_Super_R:
                masks.super = bit;
                break;
            case XK_Alt_L:
            case XK_Alt_R:
                masks.alt = bit;
                break;
            default:
                break;
            }
        }
    }
    return masks;
}

std::optional<uint16_t> modifierState(xcb_connection_t* connection, xcb_window_t root)
{
    const Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
    if (!pointer) {
        return std::nullopt;
    }
    // The mask can also carry pointer-button bits, which lie above the eight modifier bits.
    return pointer->mask;
}

} // namespace quorvel::x11
