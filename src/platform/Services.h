#pragma once

#include "platform/ApplicationState.h"
#include "platform/Clock.h"
#include "platform/DeviceAuthenticator.h"
#include "platform/PdfReader.h"
#include "platform/PowerState.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/TextRecognizer.h"

#include <QString>
#include <functional>
#include <memory>

namespace quorvel {

// The desktop services the core uses, built once at start-up by the program (makeSystemServices() in
// platform/linux/SystemServices.h) and handed down; tests build their own from doubles. A member left
// empty means the service is not there: code that needs it must not fall back to the system's own.
struct Services {
    std::shared_ptr<SecretStore> secretStore;
    // The folder of the sealed library, the file-card caches and the upload journals (the program's is
    // defaultDataFolder() in platform/PrivateFiles.h). Empty: there is none, and what needs one fails.
    QString dataFolder;
    // The user's preferences, one object for the whole program (the program's is openPreferences()).
    std::shared_ptr<Preferences> preferences;
    // Makes the device-owner check of one unlock (a fresh one per check).
    std::function<std::shared_ptr<DeviceAuthenticator>()> deviceAuthenticator;
    std::shared_ptr<TextRecognizer> textRecognizer;
    std::shared_ptr<PowerState> powerState;
    std::shared_ptr<ApplicationState> applicationState;
    std::shared_ptr<Clock> clock;
    // Reads the text layer of PDF files (blocking). Empty: PDF files cannot be read.
    PdfReader pdfReader;
};

} // namespace quorvel
