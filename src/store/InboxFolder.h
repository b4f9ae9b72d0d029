#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorvel {

// The "inbox" folder of the data folder, read through descriptors: it is used only when it is a real folder
// (not a link) inside the data folder, each entry is opened without following links and only when it is a
// regular file, reads are bounded, and an entry is deleted only while its name still names the file that
// was read, so that nothing that takes its name meanwhile is removed in its place.
class InboxFolder {
public:
    // One entry, open.
    class Entry {
    public:
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

        // The whole file; throws AppError when it is larger than `maxBytes` or cannot be read.
        QByteArray read(qint64 maxBytes) const;
        // Deletes the entry, unless its name now names another file. Throws AppError on failure.
        void remove() const;

    private:
        friend class InboxFolder;
        Entry(int folder, QString name, QString path, int fd);

        int m_folder;
        QString m_name;
        QString m_path;
        int m_fd;
    };

    InboxFolder(const InboxFolder&) = delete;
    InboxFolder& operator=(const InboxFolder&) = delete;
    ~InboxFolder();

    // The inbox of `dataFolder`, or nothing when there is no such folder, it is not a real folder, or it
    // cannot be opened or listed.
    static std::unique_ptr<InboxFolder> open(const QString& dataFolder);

    // The names of the entries, hidden ones included, in the order the file system gives them.
    const QStringList& names() const { return m_names; }

    // Opens one entry; throws AppError with a sentence when it is a link, not a regular file, or unreadable.
    std::unique_ptr<Entry> openEntry(const QString& name) const;

private:
    InboxFolder(int fd, QString path, QStringList names);

    int m_fd;
    QString m_path;
    QStringList m_names;
};

} // namespace quorvel
