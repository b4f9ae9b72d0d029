#pragma once

namespace quorvel {

// Starting this program when the user logs in to the desktop.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual bool isEnabled() const = 0;
    // Turns starting at login on or off. Throws UserFacingError with the sentence to show when that fails;
    // the previous state then stays.
    virtual void setEnabled(bool enabled) = 0;
};

} // namespace quorvel
