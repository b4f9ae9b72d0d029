/*
 * Covers the JSON form of transfer records and the sentences shown for them. The record tests
 * start from one row that holds just the required members, then add, remove or spoil members to
 * see what reading accepts and what writing leaves out. The summary tests build items from the
 * same row and compare their lines under a fixed locale and a fixed time, since dates and decimal
 * marks depend on both.
 */
#include "TransferTestSupport.h"

#include "transfers/TransferFormat.h"

#include <QJsonDocument>
#include <QLocale>

namespace quorvel {

namespace {

// The smallest row that can be read: each of its eight members is required. The fractions in
// created and expires must survive reading and writing, whereas size takes whole numbers only.
QJsonObject requiredRow()
{
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("2b7d2f8e-6f55-4c1e-9a39-3f1d8c8e0a11")},
                       {QStringLiteral("size"), 5},
                       {QStringLiteral("chunks"), 1},
                       {QStringLiteral("metadata"), QStringLiteral("sealed-meta")},
                       {QStringLiteral("wrappedKey"), QStringLiteral("sealed-key")},
                       {QStringLiteral("created"), 1.5},
                       {QStringLiteral("expires"), 2.5},
                       {QStringLiteral("shared"), 0}};
}

const QStringList optionalRowKeys{QStringLiteral("receipts"),     QStringLiteral("searchMetadata"),
                                  QStringLiteral("deliveries"),   QStringLiteral("kept"),
                                  QStringLiteral("shareExpires"), QStringLiteral("deliveryStates")};

TEST(TransferRecordsTest, OptionalMembersMayBeMissingOrNullRequiredOnesMayNot)
{
    // A null optional member must read the same as a missing one, so this row and the plain one
    // have to give equal records.
    QJsonObject withNulls = requiredRow();
    for (const QString& key : optionalRowKeys) {
        withNulls.insert(key, QJsonValue::Null);
    }
    const FileTransfer plain = fromJson<FileTransfer>(requiredRow());
    EXPECT_EQ(fromJson<FileTransfer>(withNulls), plain);
    EXPECT_FALSE(plain.receipts || plain.searchMetadata || plain.deliveries || plain.kept ||
                 plain.shareExpires || plain.deliveryStates);
    // Absent optional members are left out when writing, not written as null; otherwise this
    // object would have more members than the row it came from.
    EXPECT_EQ(toJson(plain), requiredRow());

    // Undefined stands for a member to remove, as the loop below does. The others show that
    // nothing is converted: the string "5" is not a number, 5.5 is not cut to 5, and an optional
    // member that is present must still have the right type.
    const QList<QPair<QString, QJsonValue>> broken{{QStringLiteral("shared"), QJsonValue::Undefined},
                                                   {QStringLiteral("shared"), QJsonValue::Null},
                                                   {QStringLiteral("size"), QStringLiteral("5")},
                                                   {QStringLiteral("size"), 5.5},
                                                   {QStringLiteral("receipts"), QStringLiteral("none")}};
    for (const auto& [key, value] : broken) {
        QJsonObject row = requiredRow();
        if (value.isUndefined()) {
            row.remove(key);
        } else {
            row.insert(key, value);
        }
        EXPECT_THROW(fromJson<FileTransfer>(row), JsonError) << key.toStdString();
        // One bad row fails the whole reply that holds it.
        const QJsonObject reply{{QStringLiteral("files"), QJsonArray{requiredRow(), row}}};
        // The good row comes first in the list, so a reader that skipped bad rows or returned what
        // it had read so far would not throw here.
        EXPECT_THROW(JsonObjectReader(reply).requiredList<FileTransfer>(QStringLiteral("files")), JsonError);
    }
}

TEST(TransferRecordsTest, AnItemWritesOnlyWhatItHoldsAndReadsBackEveryField)
{
    TransferItem minimal;
    minimal.record = fromJson<FileTransfer>(requiredRow());
    minimal.name = QStringLiteral("a.txt");
    minimal.key = QStringLiteral("key");
    const QJsonObject written = toJson(minimal);
    // QJsonObject returns its keys sorted, so the expected names are in alphabetical order and not
    // in the order of the fields.
    EXPECT_EQ(written.keys(),
              (QStringList{QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("record")}));
    EXPECT_EQ(written.value(QStringLiteral("record")).toObject().size(), 8);
    EXPECT_EQ(minimal.id(), minimal.record.id);

    // Every optional member gets a value here, so a field forgotten in either direction of the
    // conversion makes the comparison below fail. A new field needs a value here to be covered.
    TransferItem full = minimal;
    full.record.receipts = QList<TransferReceipt>{{QStringLiteral("d"), QStringLiteral("m"), 3}};
    full.record.searchMetadata = QStringLiteral("s");
    full.record.deliveries = QList<TransferDelivery>{{QStringLiteral("d"), QStringLiteral("m"), 4}};
    full.record.kept = 1;
    full.record.shareExpires = 9;
    full.record.deliveryStates = QList<TransferStateRecord>{{QStringLiteral("d"), QStringLiteral("m"), 5}};
    full.chunkHashes = QList<QString>{QStringLiteral("h")};
    full.receivedOn = QList<ReceivedDevice>{{QStringLiteral("Phone"), 3, QStringLiteral("d")}};
    full.search = TransferSearch{QStringLiteral("text"), QStringLiteral("Contents indexed")};
    full.destinations = QList<QString>{QStringLiteral("Phone: Saved")};
    full.incomingFrom = QStringLiteral("Desk");
    full.deliveryNote = QStringLiteral("note");
    full.incomingState = QStringLiteral("saved");
    QJsonObject extended = toJson(full);
    // An unknown member must not make the record unreadable. It is dropped on reading, so writing
    // the item again does not bring it back.
    extended.insert(QStringLiteral("unknown"), 1);
    const TransferItem read = decodeRecord<TransferItem>(QJsonDocument(extended).toJson());
    EXPECT_EQ(read, full);
    EXPECT_FALSE(toJson(read).contains(QStringLiteral("unknown")));

    // A received device may come without a device ID, which then reads as nullopt and not as an
    // empty string.
    const ReceivedDevice device = fromJson<ReceivedDevice>(
        QJsonObject{{QStringLiteral("name"), QStringLiteral("P")}, {QStringLiteral("receivedAt"), 1}});
    EXPECT_EQ(device.deviceId, std::nullopt);
}

class TransferSummariesTest : public ::testing::Test {
protected:
    // The expected texts use English month names and a decimal point. The default locale belongs
    // to the whole process, so TearDown puts the system's back for the tests that follow.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    static TransferItem item()
    {
        TransferItem item;
        item.record = fromJson<FileTransfer>(requiredRow());
        item.record.size = 1500000;
        return item;
    }
    // Noon UTC, so the date reads the same in every time zone near UTC.
    const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
};

TEST_F(TransferSummariesTest, RetentionCountsWholeDaysUpToTheExpiry)
{
    struct Case {
        qint64 secondsAhead;
        QString text;
    };
    // A started day counts as a whole one: 36 hours are 1.5 days and read as 2, and 600 seconds
    // read as 1 day. At or after the expiry the line says "today", though the date in brackets
    // remains that of the expiry, such as Jan 3 for two days ago.
    const QList<Case> cases{
        {36 * 3600, QStringLiteral("Temporary · Expires in 2 days (Jan 7, 2026)")},
        {24 * 3600, QStringLiteral("Temporary · Expires in 1 day (Jan 6, 2026)")},
        {600, QStringLiteral("Temporary · Expires in 1 day (Jan 5, 2026)")},
        {0, QStringLiteral("Temporary · Expires today (Jan 5, 2026)")},
        {-2 * 86400, QStringLiteral("Temporary · Expires today (Jan 3, 2026)")},
    };
    for (const Case& c : cases) {
        TransferItem temporary = item();
        // Expiry times are milliseconds since the epoch held as a double, so seconds here would
        // give a date in 1970.
        temporary.record.expires = double(now.addSecs(c.secondsAhead).toMSecsSinceEpoch());
        EXPECT_EQ(temporary.retentionSummary(now), c.text);
    }
    TransferItem farAway = item();
    // 1e300 is far beyond what a qint64 of milliseconds or days can hold. The summary must still
    // be a sentence about the future, so only its beginning is compared.
    farAway.record.expires = 1e300;
    EXPECT_TRUE(farAway.retentionSummary(now).startsWith(QStringLiteral("Temporary · Expires in ")));

    // A present value is not enough to count as kept: 0 and 2 are both temporary, and 1 is kept.
    for (const qint64 kept : {0, 2}) {
        TransferItem temporary = item();
        temporary.record.kept = kept;
        EXPECT_FALSE(temporary.isKept());
        EXPECT_EQ(temporary.retentionAction(), QStringLiteral("Keep file · Uses 1.5 MB"));
    }
    TransferItem kept = item();
    kept.record.kept = 1;
    EXPECT_EQ(kept.retentionSummary(now),
              QStringLiteral("Kept until you delete it · Uses 1.5 MB of storage"));
    EXPECT_EQ(kept.retentionAction(), QStringLiteral("Make temporary (7 days)"));
}

TEST_F(TransferSummariesTest, DeliveryLinksSearchAndStateLines)
{
    TransferItem base = item();
    EXPECT_EQ(base.deliverySummary(), QStringLiteral("Uploaded · ready to download"));
    EXPECT_EQ(base.searchSummary(), QStringLiteral("Contents not indexed"));
    EXPECT_EQ(base.linkSummary(), QString());

    // Lists that are present but empty must read like absent ones, or the summary would name no
    // device at all.
    TransferItem empties = base;
    empties.receivedOn = QList<ReceivedDevice>{};
    empties.destinations = QList<QString>{};
    EXPECT_EQ(empties.deliverySummary(), QStringLiteral("Uploaded · ready to download"));

    // The latest receipt names the device: B and C share the time 9, and the one listed first
    // wins. A receipt also goes before incomingFrom, and a delivery note goes before both.
    TransferItem received = base;
    received.receivedOn = QList<ReceivedDevice>{{QStringLiteral("A"), 5, std::nullopt},
                                                {QStringLiteral("B"), 9, std::nullopt},
                                                {QStringLiteral("C"), 9, std::nullopt}};
    received.incomingFrom = QStringLiteral("Desk");
    EXPECT_EQ(received.deliverySummary(), QStringLiteral("Downloaded on B"));
    received.deliveryNote = QStringLiteral("note first");
    EXPECT_EQ(received.deliverySummary(), QStringLiteral("note first"));

    TransferItem incoming = base;
    incoming.incomingFrom = QStringLiteral("Desk");
    EXPECT_EQ(incoming.deliverySummary(), QStringLiteral("Incoming from Desk · Receive file"));

    // Destinations are joined one to a line. The one that ends in "Downloaded" gets the addition
    // about the receipt, and the saved one stays as it is.
    TransferItem sent = base;
    sent.destinations = QList<QString>{QStringLiteral("Phone: Saved"), QStringLiteral("TV: Downloaded")};
    EXPECT_EQ(sent.deliverySummary(), QStringLiteral("Phone: Saved\nTV: Downloaded · waiting for receipt"));

    // A search result with an empty status gives an empty line, unlike an item without a search
    // result, which reads "Contents not indexed".
    TransferItem indexed = base;
    indexed.search = TransferSearch{QString(), QString()};
    EXPECT_EQ(indexed.searchSummary(), QString());

    // The link line needs both the shared flag and an expiry: shared alone gives nothing, and an
    // expiry left over after sharing ends gives nothing either.
    TransferItem shared = base;
    shared.record.shared = 1;
    EXPECT_EQ(shared.linkSummary(), QString());
    shared.record.shareExpires = double(now.toMSecsSinceEpoch());
    EXPECT_EQ(shared.linkSummary(), QStringLiteral("Link expires Jan 5, 2026"));
    shared.record.shared = 0;
    EXPECT_EQ(shared.linkSummary(), QString());

    // State names are compared with their case, so "Saved" and "DOWNLOADED" fall through to the
    // waiting text. The number shows only while downloading.
    const QList<QPair<TransferState, QString>> labels{
        {{QStringLiteral("x"), QStringLiteral("downloading"), 42}, QStringLiteral("Downloading · 42%")},
        {{QStringLiteral("x"), QStringLiteral("downloaded"), 100},
         QStringLiteral("Downloaded · ready to save or open")},
        {{QStringLiteral("x"), QStringLiteral("saved"), 100}, QStringLiteral("Saved")},
        {{QStringLiteral("x"), QStringLiteral("failed"), 0},
         QStringLiteral("Download failed · retry available")},
        {{QStringLiteral("x"), QStringLiteral("Saved"), 100},
         QStringLiteral("Waiting for device confirmation")},
        {{QStringLiteral("x"), QStringLiteral("DOWNLOADED"), 100},
         QStringLiteral("Waiting for device confirmation")},
    };
    for (const auto& [state, label] : labels) {
        EXPECT_EQ(state.label(), label);
    }
}

TEST_F(TransferSummariesTest, ByteCountsUseDecimalUnitsWithAdaptivePrecision)
{
    // Units step by 1000, with no decimals for KB, up to one for MB and up to two for GB, and
    // trailing zeros are dropped. So 1500 rounds to 2 KB, 2000000 is 2 MB and not 2.0, and
    // 104857600 is 104.9 MB.
    const QList<QPair<qint64, QString>> cases{
        {1, QStringLiteral("1 byte")},          {999, QStringLiteral("999 bytes")},
        {1500, QStringLiteral("2 KB")},         {1500000, QStringLiteral("1.5 MB")},
        {2000000, QStringLiteral("2 MB")},      {104857600, QStringLiteral("104.9 MB")},
        {1250000000, QStringLiteral("1.25 GB")}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(formatByteCount(bytes), text);
    }
}

} // namespace

} // namespace quorvel
