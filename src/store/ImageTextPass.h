#pragma once

#include "records/Clip.h"
#include "records/ClipList.h"
#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace quorvel {

class Library;
class LibraryTransaction;
class PowerState;
class TextRecognizer;

// Recognises the text of history images that have none yet. A pass reads the images off the main thread one
// at a time and stores the texts in groups, each group as one change of the library. It ends at a pause or
// when the desktop starts saving power (the text of the image being read is kept), and leaving low-power
// mode starts a pass for the images that still wait. One pass runs at a time. Main thread only.
class ImageTextPass : public QObject {
    Q_OBJECT

public:
    // Without a recogniser no pass runs; without a power state passes never wait for power.
    // It reads the library's shown items and writes each group of texts as one change of the library.
    ImageTextPass(Library& library, std::shared_ptr<TextRecognizer> recognizer,
                  std::shared_ptr<PowerState> powerState, QObject* parent = nullptr);
    ~ImageTextPass() override;

    // One pass over the images without text. Does nothing while a pass runs. Never throws.
    Task<void> run();
    // A pass that nobody awaits; it ends with this object.
    void start();
    bool running() const { return m_running; }

private:
    static Task<void> runPass(QPointer<ImageTextPass> pass);
    static Task<void> storeTexts(QPointer<ImageTextPass> pass, QList<QPair<Clip, QString>> texts);
    // Stores one recognised text unless its item was deleted, replaced or indexed meanwhile.
    void storeText(LibraryTransaction& change, const Clip& item, const QString& text);
    void onLowPowerModeChanged(bool lowPower);
    // Whether recognition may run at all: switched on, and the library can be written.
    bool enabled() const;

    Library& m_library;
    std::shared_ptr<TextRecognizer> m_recognizer;
    std::shared_ptr<PowerState> m_powerState;
    bool m_running = false;
    bool m_lowPower = false; // as the power state last said
    // The passes start() began; last, so that they end before the state they use.
    TaskScope m_passes;
};

} // namespace quorvel
