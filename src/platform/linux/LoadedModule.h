#pragma once

#include <QLibrary>
#include <QMutex>
#include <QString>
#include <optional>

namespace quorvel {

// One of the program's own libraries (platform/linux/ModuleEntries.h), loaded the first time one of its
// entry points is asked for and kept for the rest of the process. Looked for where the program is installed
// (<program folder>/../<lib>/quorvel) and then in the build's own folder. Any thread may ask.
class LoadedModule {
public:
    explicit LoadedModule(QString fileName);
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The address of `entry`; throws std::runtime_error saying which library could not be loaded and why
    // (the same each time it is asked again).
    void* entry(const char* name);

    // The folders looked in, in turn.
    static QStringList folders();

private:
    void load();

    const QString m_fileName;
    QMutex m_mutex;
    bool m_tried = false;
    QLibrary m_library;
    QString m_failure; // why the library could not be loaded; empty once loaded
};

} // namespace quorvel
