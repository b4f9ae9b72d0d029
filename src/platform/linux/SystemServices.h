#pragma once

#include "platform/Services.h"

namespace quorvel {

// Whether the application's windows are in front, from QGuiApplication; never active without one.
class GuiApplicationState : public ApplicationState {
    Q_OBJECT

public:
    explicit GuiApplicationState(QObject* parent = nullptr);
    bool isActive() const override;

private:
    // Reads the state once the window system's pending reports are all in, and tells a change.
    void settle();

    bool m_active = false;
    bool m_settlePending = false;
};

// The program's services on this desktop: the Secret Service under "com.quorvel.vault", the data folder,
// the preferences file, the login-password check, Tesseract, the power-profiles daemon, the application's
// window state, the system clock and Poppler's PDF reader. Call once, on the main thread, after the
// application object exists; throws AppError when no data folder can be formed.
Services makeSystemServices();

} // namespace quorvel
