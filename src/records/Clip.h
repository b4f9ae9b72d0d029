#pragma once

#include "records/ClipText.h"
#include "records/Json.h"
#include "records/OptionalText.h"
#include "records/OptionalTextView.h"
#include "records/OptionalTexts.h"
#include "records/RecordId.h"

#include <QJsonObject>
#include <QString>
#include <QTypeInfo>
#include <optional>

namespace quorvel {

// A fresh random UUID in lower case, 36 characters with hyphens.
QString newRecordId();

// Now, in seconds since 1 January 1970, with fraction.
double currentTime();

// The one record of the library: a history item, a category ("category"), a Vault item ("vault") or a
// device check-in ("device"), told apart by recordType. Copies are cheap (implicitly shared strings). The
// optional texts cost one pointer together: most records leave all of them unset.
struct Clip {
    RecordId id;
    // Its small fields follow it, in the room its last member leaves behind it.
    [[no_unique_address]] ClipText text;
    std::optional<bool> keepForever;
    bool pinned = false;
    bool deleted = false;
    // The optional texts, held together (see the accessors below).
    OptionalTexts optionalTexts;
    QString source;
    double created = 0;
    double modified = 0;

    // The optional texts, each read and set like a std::optional<QString> member.
    OptionalText image() { return {optionalTexts, OptionalTexts::image}; }
    OptionalTextView image() const { return {optionalTexts, OptionalTexts::image}; }
    OptionalText vaultBlob() { return {optionalTexts, OptionalTexts::vaultBlob}; }
    OptionalTextView vaultBlob() const { return {optionalTexts, OptionalTexts::vaultBlob}; }
    OptionalText vaultKey() { return {optionalTexts, OptionalTexts::vaultKey}; }
    OptionalTextView vaultKey() const { return {optionalTexts, OptionalTexts::vaultKey}; }
    OptionalText title() { return {optionalTexts, OptionalTexts::title}; }
    OptionalTextView title() const { return {optionalTexts, OptionalTexts::title}; }
    OptionalText indexedText() { return {optionalTexts, OptionalTexts::indexedText}; }
    OptionalTextView indexedText() const { return {optionalTexts, OptionalTexts::indexedText}; }
    OptionalText deviceName() { return {optionalTexts, OptionalTexts::deviceName}; }
    OptionalTextView deviceName() const { return {optionalTexts, OptionalTexts::deviceName}; }
    OptionalText deviceID() { return {optionalTexts, OptionalTexts::deviceID}; }
    OptionalTextView deviceID() const { return {optionalTexts, OptionalTexts::deviceID}; }
    OptionalText sourceBundleID() { return {optionalTexts, OptionalTexts::sourceBundleID}; }
    OptionalTextView sourceBundleID() const { return {optionalTexts, OptionalTexts::sourceBundleID}; }
    OptionalText categoryID() { return {optionalTexts, OptionalTexts::categoryID}; }
    OptionalTextView categoryID() const { return {optionalTexts, OptionalTexts::categoryID}; }
    OptionalText recordType() { return {optionalTexts, OptionalTexts::recordType}; }
    OptionalTextView recordType() const { return {optionalTexts, OptionalTexts::recordType}; }

    // A new record with a fresh id, created and modified now (each read from the clock on its own).
    static Clip make(QString text, QString source);

    bool isVault() const;
    // A live Vault record that lacks its sealed content or its sealed item key.
    bool hasIncompleteVaultEnvelope() const;
    // "Image", "Link" or "Text".
    QString kind() const;
    // The user's title when it is not empty, otherwise the kind word.
    QString displayTitle() const;

    // All 18 fields; the times compare as floating-point numbers.
    bool operator==(const Clip&) const = default;
};

} // namespace quorvel

// Its fields hold no pointers into the record itself: lists move records by copying their bytes, which keeps
// taking a row out of a long list cheap.
Q_DECLARE_TYPEINFO(quorvel::Clip, Q_RELOCATABLE_TYPE);

namespace quorvel {

QJsonObject toJson(const Clip& clip);
template <> Clip fromJson<Clip>(const QJsonValue& value);

} // namespace quorvel
