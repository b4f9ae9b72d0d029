#pragma once

#include "runtime/Task.h"
#include "runtime/TaskScope.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace quorvel {

class ClipIntake;
class Library;
class Pasteboard;
class Workspace;

// Turns other programs' copies into history items. Each step compares the clipboard's change count with the
// last one seen, so a copy is taken once: the step runs on a 0.75-second poll and also at once when the
// clipboard reports a change. Whatever is on the clipboard when capture starts is never taken, nor the
// program's own writes (which advance lastChange themselves), nor anything copied while one of the
// program's own windows is in front.
class PasteboardCapture : public QObject {
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 750;

    // The file intake: the copied files' URLs (the history keeps no item for them).
    using FileIntake = std::function<void(const QList<QUrl>&)>;

    // `intake` takes the copies; `library` says whether capture is paused and which kinds it takes.
    PasteboardCapture(ClipIntake& intake, const Library& library, Pasteboard& pasteboard,
                      const Workspace& workspace, QObject* parent = nullptr);

    void setFileIntake(FileIntake intake) { m_fileIntake = std::move(intake); }

    // Starts the poll and the reaction to clipboard changes.
    void start();

    // One capture step.
    void capture();

    quint64 lastChange() const { return m_lastChange; }
    // Called by every write of the program to the clipboard with the change count it produced.
    void noteOwnWrite(quint64 changeCount) { m_lastChange = changeCount; }

    // The names of the files in the last copy that held files (empty when it held none).
    const QStringList& copiedFileNames() const { return m_copiedFileNames; }

signals:
    // A captured text or image step ended (whether or not the store kept an item); the status icon looks
    // at the store's credential notice then.
    void captureStepEnded();

private:
    // Ends a step whose text came through empty: reports a copy too large to read when the owner announces
    // more than an item may hold under one of the `offered` text types; an empty copy is a quiet non-event.
    static Task<void> endEmptyTextStep(QPointer<PasteboardCapture> capture, QStringList offered,
                                       QString source);
    // Announces the end of a step once the store has taken (or refused) its item.
    static Task<void> endStepAfter(QPointer<PasteboardCapture> capture, Task<bool> adding);

    ClipIntake& m_intake;
    const Library& m_library;
    Pasteboard& m_pasteboard;
    const Workspace& m_workspace;
    FileIntake m_fileIntake;
    QTimer m_poll;
    quint64 m_lastChange;
    QStringList m_copiedFileNames;
    // Last: its tasks end before the rest of the capture goes.
    TaskScope m_tasks;
};

} // namespace quorvel
