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

class LibraryWriter;
class PowerState;
class TextRecognizer;

// Recognises the text of history images that have none yet. A pass reads the images off the main thread one
// at a time and stores the texts in groups, each group as one change of the library. It ends at a pause or
// when the desktop starts saving power (the text of the image being read is kept), and leaving low-power
// mode starts a pass for the images that still wait. One pass runs at a time. Main thread only.
class ImageTextPass : public QObject {
    Q_OBJECT

public:
    // What a pass needs of the store besides the library's writer.
    class Store {
    public:
        virtual ~Store() = default;
        // The history items as they are shown, newest first: the order in which images are read.
        virtual const ClipList& items() const = 0;
        // Whether recognition may run at all: switched on, and the library can be written.
        virtual bool enabled() const = 0;
        virtual bool paused() const = 0;
        // Runs `changes` as one change of the library, written and published before it ends.
        virtual Task<bool> change(std::function<bool()> changes) = 0;
        // Inside that change: stores one changed record (false when it was refused).
        virtual bool apply(const Clip& record) = 0;
    };

    // Without a recogniser no pass runs; without a power state passes never wait for power.
    ImageTextPass(const LibraryWriter& writer, Store& store, std::shared_ptr<TextRecognizer> recognizer,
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
    void storeText(const Clip& item, const QString& text);
    void onLowPowerModeChanged(bool lowPower);

    const LibraryWriter& m_writer;
    Store& m_store;
    std::shared_ptr<TextRecognizer> m_recognizer;
    std::shared_ptr<PowerState> m_powerState;
    bool m_running = false;
    bool m_lowPower = false; // as the power state last said
    // The passes start() began; last, so that they end before the state they use.
    TaskScope m_passes;
};

} // namespace quorvel
