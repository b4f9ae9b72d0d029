#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <memory>

namespace quorvel {

// One entry of the preferences: the key it is stored under and the value that stands whenever the store
// holds nothing readable under it. The program's entries are listed in records/AppPreferences.h.
template <typename T> struct Preference {
    QString key;
    T fallback;
};

// The user's preferences as typed values. What a read accepts of a stored value:
// - a switch (bool): a Boolean, "true"/"false" (any case) or the numbers 1/0;
// - a number (int, quint32): a whole number in the type's range (an int beyond it is clamped);
// - a text (QString): any text that is not empty (taken as stored, blanks included).
// Anything else reads as the entry's fallback, so a damaged or foreign value never reaches a caller.
// Safe to use from any thread.
class Preferences {
public:
    // An INI file (the program's is ~/.config/Quorvel/Quorvel.ini, see openPreferences()); the folder is
    // made 0700 and the file 0600 when it is opened and before anything is written.
    static std::shared_ptr<Preferences> inFile(const QString& path);
    // Held in memory only, for tests and for a program without a preferences file.
    static std::shared_ptr<Preferences> inMemory();

    virtual ~Preferences() = default;

    bool read(const Preference<bool>& preference) const;
    int read(const Preference<int>& preference) const;
    quint32 read(const Preference<quint32>& preference) const;
    QString read(const Preference<QString>& preference) const;

    template <typename T> void write(const Preference<T>& preference, const T& value)
    {
        store(preference.key, QVariant::fromValue(value));
    }
    template <typename T> void remove(const Preference<T>& preference) { store(preference.key, QVariant()); }

    // The file the preferences live in; empty for preferences in memory.
    virtual QString fileName() const = 0;

protected:
    // The stored value, invalid when there is none.
    virtual QVariant stored(const QString& key) const = 0;
    // Stores `value`; an invalid one removes the key.
    virtual void store(const QString& key, const QVariant& value) = 0;
};

// A preference read from `preferences`, or its fallback when there are none.
template <typename T> T readPreference(const Preferences* preferences, const Preference<T>& preference)
{
    return preferences ? preferences->read(preference) : preference.fallback;
}

// The user's preferences file, ~/.config/Quorvel/Quorvel.ini. Only the program's start-up
// (makeSystemServices()) opens it: everything else is handed the one object it makes.
std::shared_ptr<Preferences> openPreferences();

} // namespace quorvel
