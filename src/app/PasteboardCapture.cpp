#include "app/PasteboardCapture.h"

#include "platform/Pasteboard.h"
#include "platform/Workspace.h"
#include "records/AppPreferences.h"
#include "records/ClipboardLimits.h"
#include "runtime/Spawn.h"
#include "store/ClipIntake.h"
#include "store/Library.h"

#include <QFileInfo>

namespace quorvel {

namespace {

const QString copiedImageText = QStringLiteral("Copied image");

} // namespace

PasteboardCapture::PasteboardCapture(ClipIntake& intake, const Library& library, Pasteboard& pasteboard,
                                     const Workspace& workspace, QObject* parent)
    : QObject(parent), m_intake(intake), m_library(library), m_pasteboard(pasteboard), m_workspace(workspace),
      m_lastChange(pasteboard.changeCount())
{
    m_poll.setInterval(pollIntervalMs);
    m_poll.setTimerType(Qt::CoarseTimer);
    connect(&m_poll, &QTimer::timeout, this, &PasteboardCapture::capture);
}

void PasteboardCapture::start()
{
    m_poll.start();
    // Queued: the change is looked at once the writer (possibly this program) has finished its write.
    connect(&m_pasteboard, &Pasteboard::changed, this, &PasteboardCapture::capture, Qt::QueuedConnection);
}

void PasteboardCapture::capture()
{
    const quint64 count = m_pasteboard.changeCount();
    if (count == m_lastChange) {
        return;
    }
    m_lastChange = count;
    if (m_pasteboard.ownedByThisProcess()) {
        return; // a write of this program that did not come through noteOwnWrite() in time
    }
    if (m_library.paused()) {
        return; // consumed: resuming later does not capture it
    }
    if (m_pasteboard.marker()) {
        return; // concealed, transient or auto-generated
    }

    const std::optional<RunningApplication> front = m_workspace.frontmostApplication();
    if (front && front->isThisProcess()) {
        return; // copied in one of the program's own windows
    }
    // The source of a copy when no window is active, or the active window does not tell its name.
    const QString source = front && !front->name.isEmpty() ? front->name : ClipIntake::unknownSource;
    const std::optional<QString> sourceID =
        front && !front->applicationId.isEmpty() ? std::optional(front->applicationId) : std::nullopt;

    const QList<QUrl> files = m_pasteboard.fileUrls();
    m_copiedFileNames.clear();
    for (const QUrl& file : files) {
        m_copiedFileNames.append(QFileInfo(file.toLocalFile()).fileName());
    }
    if (!files.isEmpty()) {
        if (m_fileIntake) {
            m_fileIntake(files);
        }
        return;
    }

    const std::optional<QByteArray> image =
        AppPreferences::enabled(m_library.services().preferences.get(), AppPreferences::captureImages)
            ? m_pasteboard.png()
            : std::nullopt;
    std::optional<Task<bool>> adding;
    if (image) {
        adding = m_intake.add(copiedImageText, image, source, sourceID, false, std::nullopt);
    } else if (AppPreferences::enabled(m_library.services().preferences.get(), AppPreferences::captureText)) {
        if (const std::optional<QString> text = m_pasteboard.text()) {
            if (text->isEmpty()) {
                // Empty, or too large to read: only the owner can tell, and it is asked off the main thread.
                QStringList offered;
                for (const QString& type : {pasteboard_type::plainTextUtf8, pasteboard_type::plainText}) {
                    if (m_pasteboard.types().contains(type)) {
                        offered.append(type);
                    }
                }
                m_tasks.spawn(endEmptyTextStep(QPointer<PasteboardCapture>(this), offered, source));
                return;
            }
            adding = m_intake.add(*text, std::nullopt, source, sourceID, false, std::nullopt);
        }
    }
    if (!adding) {
        emit captureStepEnded();
        return;
    }
    // The library is written off the main thread; the step ends when the item is on disk.
    spawn(endStepAfter(QPointer<PasteboardCapture>(this), std::move(*adding)));
}

Task<void> PasteboardCapture::endEmptyTextStep(QPointer<PasteboardCapture> capture, QStringList offered,
                                               QString source)
{
    for (const QString& type : offered) {
        if (!capture) {
            co_return;
        }
        const std::optional<qint64> size = co_await capture->m_pasteboard.announcedSize(type);
        if (!capture) {
            co_return;
        }
        if (size && *size > ClipboardLimits::itemBytes) {
            // The owner announced more than an item may hold.
            capture->m_intake.reportOversizedCopy(*size, source);
            break;
        }
    }
    emit capture->captureStepEnded();
}

Task<void> PasteboardCapture::endStepAfter(QPointer<PasteboardCapture> capture, Task<bool> adding)
{
    co_await std::move(adding);
    if (capture) {
        emit capture->captureStepEnded();
    }
}

} // namespace quorvel
