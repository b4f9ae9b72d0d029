/*
 * Finds a shared library on disk and hands out the addresses of its entry points. The first
 * entry() call runs load(), which walks folders() in order and leaves behind either a loaded
 * QLibrary or a failure text. Later calls work from that stored result, with the mutex held
 * throughout.
 */
#include "platform/linux/LoadedModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace quorvel {

LoadedModule::LoadedModule(QString fileName) : m_fileName(std::move(fileName)) {}

QStringList LoadedModule::folders()
{
    QStringList folders;
    // Installed: beside the program's own folder, as the install rules put it.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // canonicalFilePath() gives an empty string when the link cannot be resolved; then only the
    // build folder is searched.
    if (!program.isEmpty()) {
        folders << QDir(QFileInfo(program).absolutePath())
                       .absoluteFilePath(QStringLiteral("../" QUORVEL_MODULE_INSTALL_FOLDER));
    }
    // The build's own folder, for the program and the tests run where they were built.
    folders << QStringLiteral(QUORVEL_MODULE_BUILD_FOLDER);
    return folders;
}

void* LoadedModule::entry(const char* name)
{
    const QMutexLocker locker(&m_mutex);
    if (!m_tried) {
        // Set before the search, so a failed load is not tried again: later calls throw the stored
        // m_failure.
        m_tried = true;
        load();
    }
    if (!m_failure.isEmpty()) {
        throw std::runtime_error(m_failure.toStdString());
    }
    if (QFunctionPointer address = m_library.resolve(name)) {
        return reinterpret_cast<void*>(address);
    }
    throw std::runtime_error(QStringLiteral("%1 has no entry %2: %3")
                                 .arg(m_fileName, QString::fromLatin1(name), m_library.errorString())
                                 .toStdString());
}

void LoadedModule::load()
{
    QStringList reasons;
    for (const QString& folder : folders()) {
        const QString path = QDir(folder).absoluteFilePath(m_fileName);
        // A missing file adds no reason, so "not found" is reported only when no folder yielded a
        // loader error.
        if (!QFileInfo::exists(path)) {
            continue;
        }
        m_library.setFileName(path);
        if (m_library.load()) {
            m_failure.clear();
            return;
        }
        reasons << m_library.errorString();
    }
    if (reasons.isEmpty()) {
        reasons << QStringLiteral("not found in %1").arg(folders().join(QLatin1String(", ")));
    }
    m_failure = QStringLiteral("Quorvel's library %1 could not be loaded: %2")
                    .arg(m_fileName, reasons.join(QLatin1String("; ")));
}

} // namespace quorvel
