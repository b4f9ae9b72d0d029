/*
 * Serves an in-memory transfer service over HTTP, so that a test can drive uploads, deliveries and
 * shares and then read back what was stored. A request passes handle(), which checks the path, the
 * account and the feature header in that order, then handleApi() picks a handler by the first path
 * part. Handlers and test-side methods share the maps of transfers, devices and collections under
 * m_state, which each takes for itself. An upload runs create, a PUT for each chunk, then
 * complete, and until then list() leaves it out. Faults set by a test are consulted inside the
 * handlers.
 */
#include "fakes/FakeTransferService.h"

#include "fakes/FakeAuthService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace quorvel {

namespace {

// Every chunk but the last has this length before sealing. largestFile is exactly 25 of them: 25 *
// 4194304 = 104857600.
constexpr qint64 chunkBytes = 4194304;
constexpr qint64 largestFile = 104857600;
// A sealed chunk must be this many bytes longer than its share of the file, or its upload is
// refused.
constexpr qint64 sealingOverhead = 28;
// In milliseconds, the unit of stamp(), so that an expiry is a plain sum: 7 * day adds 604800000.
constexpr double day = 86400000.0;

FakeResponse error(int status, const QString& message)
{
    return FakeResponse::json(status, {{QStringLiteral("error"), message}});
}

FakeResponse ok()
{
    return FakeResponse::json(200, {{QStringLiteral("ok"), true}});
}

// Upper-case digits do not pass. The pattern is anchored with \A and \z because $ would also
// accept a line break after the last digit.
bool isLowerUuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return pattern.match(text).hasMatch();
}

// Broken JSON gives a null document and an array gives one that is not an object, so both end as
// nullopt and callers need a single check.
std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// The plain length of one chunk. For a size of 5000000, index 0 gives 4194304 and index 1 gives
// the remaining 805696; index 2 lies past the end, where the difference is negative and the clamp
// makes it 0.
qint64 chunkLength(qint64 size, qint64 index)
{
    return std::clamp<qint64>(size - index * chunkBytes, 0, chunkBytes);
}

} // namespace

FakeTransferService::FakeTransferService(const FakeAuthService* auth) : m_auth(auth) {}

// Stops the server while this object is still whole: once this body ends the maps are destroyed
// and virtual calls no longer reach handle() and stopping() of this class.
FakeTransferService::~FakeTransferService()
{
    stop();
}

void FakeTransferService::grantToken(const QString& token, const QString& account)
{
    std::lock_guard lock(m_state);
    m_tokens[token] = account;
}

// Returns a copy, so a test can inspect it after the lock is released while requests go on
// changing the original. Uploads that are not yet complete are found too.
std::optional<FakeTransfer> FakeTransferService::transfer(const QString& id) const
{
    std::lock_guard lock(m_state);
    const auto found = m_transfers.find(id);
    if (found == m_transfers.end()) {
        return std::nullopt;
    }
    return found->second;
}

QList<QString> FakeTransferService::transferIds(const QString& account) const
{
    std::lock_guard lock(m_state);
    QList<QString> ids;
    for (const auto& [id, transfer] : m_transfers) {
        if (transfer.account == account) {
            ids.append(id);
        }
    }
    return ids;
}

// Reduces each stored row to its "metadata" text, keyed by device id. An account without devices
// gives an empty map and, unlike operator[], the find leaves no entry behind.
std::map<QString, QString> FakeTransferService::devices(const QString& account) const
{
    std::lock_guard lock(m_state);
    std::map<QString, QString> result;
    const auto found = m_devices.find(account);
    if (found != m_devices.end()) {
        for (const auto& [id, row] : found->second) {
            result[id] = row.value(QStringLiteral("metadata")).toString();
        }
    }
    return result;
}

int FakeTransferService::revokeAllCalls() const
{
    std::lock_guard lock(m_state);
    return m_revokeAllCalls;
}

std::optional<FakeCollection> FakeTransferService::collection(const QString& id) const
{
    std::lock_guard lock(m_state);
    const auto found = m_collections.find(id);
    if (found == m_collections.end()) {
        return std::nullopt;
    }
    return found->second;
}

QList<QString> FakeTransferService::collectionIds(const QString& account) const
{
    std::lock_guard lock(m_state);
    QList<QString> ids;
    for (const auto& [id, collection] : m_collections) {
        if (collection.account == account) {
            ids.append(id);
        }
    }
    return ids;
}

// Applies to one publish: publishCollection() clears it on use. The collection is stored all the
// same, so a client sees a bad answer to a publish that took effect.
void FakeTransferService::spoilNextCollectionAnswer(const FakeResponse& answer)
{
    std::lock_guard lock(m_state);
    m_spoiledCollectionAnswer = answer;
}

// From now on a publish stores its collection and then blocks before answering, until
// releaseCollectionAnswers() or the server's stop.
void FakeTransferService::holdCollectionAnswers()
{
    std::lock_guard lock(m_state);
    m_holdingCollections = true;
}

void FakeTransferService::releaseCollectionAnswers()
{
    {
        std::lock_guard lock(m_state);
        m_holdingCollections = false;
    }
    // Notified after the lock is given up, so a woken publish can take m_state at once. All
    // waiters are woken, as several publishes may be held.
    m_collectionRelease.notify_all();
}

// A held publish would otherwise keep its request waiting through the shutdown.
void FakeTransferService::stopping()
{
    releaseCollectionAnswers();
}

// Places a row without the checks of create() and replaces one with the same id. It counts as
// completed, so list() shows it at once, but it has no chunks, so reading one answers 404.
void FakeTransferService::putRow(const QString& account, const QJsonObject& row)
{
    std::lock_guard lock(m_state);
    FakeTransfer transfer;
    transfer.account = account;
    transfer.row = row;
    transfer.completed = true;
    m_transfers[row.value(QStringLiteral("id")).toString()] = transfer;
}

// Overwrites or adds the given members and keeps the others; an unknown id changes nothing. "size"
// and "chunks" are read from the row on each request, so editing them also changes which chunks
// onTransfer() accepts.
void FakeTransferService::editRow(const QString& id, const QJsonObject& members)
{
    std::lock_guard lock(m_state);
    const auto found = m_transfers.find(id);
    if (found == m_transfers.end()) {
        return;
    }
    for (auto member = members.constBegin(); member != members.constEnd(); ++member) {
        found->second.row.insert(member.key(), member.value());
    }
}

// Takes "seen" from the caller instead of stamp(), so a test can present a device as last seen at
// a moment of its choice.
void FakeTransferService::addDevice(const QString& account, const QString& id, const QString& sealedRecord,
                                    double seen)
{
    std::lock_guard lock(m_state);
    m_devices[account][id] = QJsonObject{{QStringLiteral("id"), id},
                                         {QStringLiteral("metadata"), sealedRecord},
                                         {QStringLiteral("seen"), seen}};
}

// The next so many creates get this status before their body is even read. A new call replaces the
// remaining count rather than adding to it.
void FakeTransferService::refuseCreates(int status, int times)
{
    std::lock_guard lock(m_state);
    m_createRefusalStatus = status;
    m_createRefusals = times;
}

// Counts down on PUTs with a valid index only; reads and rejected indexes do not use it up.
void FakeTransferService::failChunkUploads(int times)
{
    std::lock_guard lock(m_state);
    m_chunkFailures = times;
}

// The mark belongs to one chunk of one transfer and is not used up by a read. Only the served copy
// is altered, so the stored bytes and the upload checks are unaffected; the same holds for long
// and tampered chunks.
void FakeTransferService::serveShortChunk(const QString& id, qint64 index)
{
    std::lock_guard lock(m_state);
    m_short.insert({id, index});
}

void FakeTransferService::serveLongChunk(const QString& id, qint64 index)
{
    std::lock_guard lock(m_state);
    m_long.insert({id, index});
}

void FakeTransferService::serveTamperedChunk(const QString& id, qint64 index)
{
    std::lock_guard lock(m_state);
    m_tampered.insert({id, index});
}

// Reads and writes m_lastStamp without locking, so the caller must hold m_state. With the clock at
// 1000, two calls give 1000 and 1001; a clock that steps back is likewise answered with the last
// stamp plus one.
double FakeTransferService::stamp()
{
    // Strictly increasing, so that reports and sends made in one millisecond still order.
    m_lastStamp = std::max(m_lastStamp + 1, double(QDateTime::currentMSecsSinceEpoch()));
    return m_lastStamp;
}

// Granted tokens are looked up first, then the auth service if there is one. The inner scope ends
// the lock before that call, so m_state is not held while the other service works.
std::optional<QString> FakeTransferService::accountOf(const FakeRequest& request) const
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer ")) {
        return std::nullopt;
    }
    const QString token = QString::fromUtf8(header.mid(7));
    {
        std::lock_guard lock(m_state);
        const auto found = m_tokens.find(token);
        if (found != m_tokens.end()) {
            return found->second;
        }
    }
    return m_auth ? m_auth->accountOfAccessToken(token) : std::nullopt;
}

FakeResponse FakeTransferService::handle(const FakeRequest& request)
{
    // Plain storage comes before the account and feature checks, so it needs neither header.
    if (request.path.startsWith(QLatin1String("/plain/"))) {
        return handlePlain(request);
    }
    const QString root = QStringLiteral("/api/transfers");
    // The slash is part of the test, so that a longer name such as "/api/transfersX" is not taken
    // for this API.
    if (request.path != root && !request.path.startsWith(root + u'/')) {
        return error(404, QStringLiteral("Not found"));
    }
    const auto account = accountOf(request);
    if (!account) {
        return error(401, QStringLiteral("Sign in again"));
    }
    QStringList parts = request.path.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    // Decoded after the split, so an encoded slash stays inside its part instead of starting a new
    // one.
    for (QString& part : parts) {
        part = QUrl::fromPercentEncoding(part.toUtf8());
    }
    // Revoking everything is the one API call accepted without the feature header; it still needs
    // a valid account.
    const bool revokingAll = parts.isEmpty() && request.method == QLatin1String("DELETE");
    if (!revokingAll && request.header("X-Quorvel-Features") != "files-v2") {
        return error(400, QStringLiteral("Update Quorvel to transfer files"));
    }
    return handleApi(*account, request, parts);
}

// A PUT stores the body under the full path, replacing an earlier one. Every other method reads it
// back.
FakeResponse FakeTransferService::handlePlain(const FakeRequest& request)
{
    std::lock_guard lock(m_state);
    if (request.method == QLatin1String("PUT")) {
        m_plain[request.path] = request.body;
        return FakeResponse::empty(204);
    }
    const auto found = m_plain.find(request.path);
    if (found == m_plain.end()) {
        return error(404, QStringLiteral("Not found"));
    }
    return {200, found->second, QByteArrayLiteral("application/octet-stream"), false};
}

// Takes no lock on entry, since the handlers it calls lock m_state themselves; only the revoke-all
// branch, which works on the maps directly, locks here.
FakeResponse FakeTransferService::handleApi(const QString& account, const FakeRequest& request,
                                            const QStringList& parts)
{
    if (parts.isEmpty()) {
        if (request.method == QLatin1String("GET")) {
            return list(account);
        }
        if (request.method == QLatin1String("POST")) {
            return create(account, request.body);
        }
        if (request.method == QLatin1String("DELETE")) {
            std::lock_guard lock(m_state);
            // Counted even when the account has no transfers, so a test can tell that the call was
            // made.
            ++m_revokeAllCalls;
            for (auto it = m_transfers.begin(); it != m_transfers.end();) {
                if (it->second.account == account) {
                    // Remembers the id before erasing, as the key goes with the entry. A later
                    // create with this id then answers 410 instead of starting a new upload.
                    m_gone.insert(it->first);
                    it = m_transfers.erase(it);
                } else {
                    ++it;
                }
            }
            return ok();
        }
        return error(405, QStringLiteral("Method not allowed"));
    }
    if (parts.first() == QLatin1String("devices") && parts.size() == 1) {
        return onDevices(account, request);
    }
    if (parts.first() == QLatin1String("collections")) {
        return onCollections(account, request, parts);
    }
    return onTransfer(account, request, parts);
}

FakeResponse FakeTransferService::create(const QString& account, const QByteArray& body)
{
    std::lock_guard lock(m_state);
    if (m_createRefusals > 0) {
        --m_createRefusals;
        return error(m_createRefusalStatus, QStringLiteral("Upload expired"));
    }
    const auto json = jsonObject(body);
    if (!json) {
        return error(400, QStringLiteral("Invalid upload"));
    }
    const QString id = json->value(QStringLiteral("id")).toString();
    // A missing or non-integer value becomes -1, which the range check below refuses.
    const qint64 size = json->value(QStringLiteral("size")).toInteger(-1);
    const qint64 chunks = json->value(QStringLiteral("chunks")).toInteger(-1);
    const QString metadata = json->value(QStringLiteral("metadata")).toString();
    const QString wrappedKey = json->value(QStringLiteral("wrappedKey")).toString();
    // The chunk count must be the size divided by chunkBytes, rounded up: 4194304 bytes need 1
    // chunk and 4194305 need 2.
    if (!isLowerUuid(id) || size < 1 || size > largestFile ||
        chunks != (size + chunkBytes - 1) / chunkBytes || metadata.isEmpty() || wrappedKey.isEmpty()) {
        return error(400, QStringLiteral("Invalid upload"));
    }
    if (m_gone.contains(id)) {
        return error(410, QStringLiteral("This upload is gone"));
    }
    const auto existing = m_transfers.find(id);
    if (existing != m_transfers.end()) {
        const QJsonObject& row = existing->second.row;
        // Repeating a create with the same content succeeds and keeps the row, its times and the
        // chunks received so far, so a client may retry after a lost answer. The chunk count needs
        // no comparison, as it follows from the size. An id held by another account is a conflict.
        const bool same = existing->second.account == account &&
                          row.value(QStringLiteral("size")).toInteger() == size &&
                          row.value(QStringLiteral("metadata")).toString() == metadata &&
                          row.value(QStringLiteral("wrappedKey")).toString() == wrappedKey;
        return same ? ok() : error(409, QStringLiteral("This id is taken"));
    }
    FakeTransfer transfer;
    transfer.account = account;
    const double now = stamp();
    transfer.row = QJsonObject{{QStringLiteral("id"), id},
                               {QStringLiteral("size"), size},
                               {QStringLiteral("chunks"), chunks},
                               {QStringLiteral("metadata"), metadata},
                               {QStringLiteral("wrappedKey"), wrappedKey},
                               {QStringLiteral("created"), now},
                               {QStringLiteral("expires"), now + 7 * day},
                               {QStringLiteral("shared"), 0}};
    m_transfers[id] = transfer;
    return ok();
}

// Works on a copy of the row, so "deliveryStates" appears in the listing but is never stored. It
// is left out when no device has reported.
QJsonObject FakeTransferService::listedRow(const FakeTransfer& transfer) const
{
    QJsonObject row = transfer.row;
    if (!transfer.states.empty()) {
        QList<QJsonObject> states;
        for (const auto& [device, state] : transfer.states) {
            states.append(state);
        }
        // The states map is ordered by device id, so the reports are put in order of time here,
        // oldest first.
        std::sort(states.begin(), states.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value(QStringLiteral("updated")).toDouble() <
                   b.value(QStringLiteral("updated")).toDouble();
        });
        QJsonArray array;
        for (const QJsonObject& state : states) {
            array.append(state);
        }
        row.insert(QStringLiteral("deliveryStates"), array);
    }
    return row;
}

FakeResponse FakeTransferService::list(const QString& account) const
{
    std::lock_guard lock(m_state);
    // Pointers into m_transfers, valid because the lock is held until the answer is built.
    QList<const FakeTransfer*> listed;
    for (const auto& [id, transfer] : m_transfers) {
        if (transfer.account == account && transfer.completed) {
            listed.append(&transfer);
        }
    }
    // Newest first, as a service lists them.
    std::stable_sort(listed.begin(), listed.end(), [](const FakeTransfer* a, const FakeTransfer* b) {
        return a->row.value(QStringLiteral("created")).toDouble() >
               b->row.value(QStringLiteral("created")).toDouble();
    });
    QJsonArray files;
    for (const FakeTransfer* transfer : listed) {
        files.append(listedRow(*transfer));
    }
    return FakeResponse::json(200, {{QStringLiteral("files"), files}});
}

// A POST adds the device or replaces its record and renews "seen"; other methods list the
// account's devices in order of id.
FakeResponse FakeTransferService::onDevices(const QString& account, const FakeRequest& request)
{
    std::lock_guard lock(m_state);
    if (request.method == QLatin1String("POST")) {
        const auto json = jsonObject(request.body);
        const QString id = json ? json->value(QStringLiteral("id")).toString() : QString();
        const QString metadata = json ? json->value(QStringLiteral("metadata")).toString() : QString();
        if (id.isEmpty() || metadata.isEmpty()) {
            return error(400, QStringLiteral("Invalid device"));
        }
        m_devices[account][id] = QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("metadata"), metadata},
                                             {QStringLiteral("seen"), stamp()}};
        return ok();
    }
    QJsonArray devices;
    for (const auto& [id, row] : m_devices[account]) {
        devices.append(row);
    }
    return FakeResponse::json(200, {{QStringLiteral("devices"), devices}});
}

FakeResponse FakeTransferService::onCollections(const QString& account, const FakeRequest& request,
                                                const QStringList& parts)
{
    if (parts.size() == 1 && request.method == QLatin1String("POST")) {
        return publishCollection(account, request.body);
    }
    if (parts.size() == 3 && parts.at(2) == QLatin1String("share") &&
        request.method == QLatin1String("DELETE")) {
        std::lock_guard lock(m_state);
        const auto found = m_collections.find(parts.at(1));
        if (found == m_collections.end() || found->second.account != account) {
            return error(404, QStringLiteral("Collection not found"));
        }
        // The collection is kept and only marked, so a test can still read it and its id stays
        // taken.
        found->second.revoked = true;
        return ok();
    }
    return error(400, QStringLiteral("Unsupported request"));
}

// Checks and stores the collection, then waits if answers are held. A unique_lock is needed
// because the wait must release m_state, which lets other requests and the test's own calls
// proceed meanwhile.
FakeResponse FakeTransferService::publishCollection(const QString& account, const QByteArray& body)
{
    std::unique_lock lock(m_state);
    const auto json = jsonObject(body);
    if (!json) {
        return error(400, QStringLiteral("Invalid collection"));
    }
    const QString id = json->value(QStringLiteral("id")).toString();
    bool valid = isLowerUuid(id) && json->value(QStringLiteral("files")).isArray();
    for (const QString& member :
         {QStringLiteral("metadata"), QStringLiteral("wrappedKey"), QStringLiteral("summary")}) {
        valid = valid && !json->value(member).toString().isEmpty();
    }
    // Each entry must be a string; an empty array passes, as the loop finds nothing to refuse.
    for (const QJsonValue& file : json->value(QStringLiteral("files")).toArray()) {
        valid = valid && file.isString();
    }
    if (!valid) {
        return error(400, QStringLiteral("Invalid collection"));
    }
    if (m_collections.contains(id)) {
        return error(409, QStringLiteral("This id is taken"));
    }
    FakeCollection collection;
    collection.account = account;
    collection.body = *json;
    collection.token = QUuid::createUuid().toString(QUuid::Id128);
    collection.expires = stamp() + 7 * day;
    // Stored before the wait and before any spoiled answer, so collection() finds it while the
    // client still has no token. A client that repeats the publish with this id gets 409.
    m_collections[id] = collection;
    // The condition is checked first, so without a hold this does not block. isStopping() ends the
    // wait even if a hold is set again during shutdown.
    m_collectionRelease.wait(lock, [this] { return !m_holdingCollections || isStopping(); });
    if (m_spoiledCollectionAnswer) {
        const FakeResponse answer = *m_spoiledCollectionAnswer;
        m_spoiledCollectionAnswer.reset();
        return answer;
    }
    return FakeResponse::json(
        200, {{QStringLiteral("token"), collection.token}, {QStringLiteral("expires"), collection.expires}});
}

FakeResponse FakeTransferService::onTransfer(const QString& account, const FakeRequest& request,
                                             const QStringList& parts)
{
    std::lock_guard lock(m_state);
    const QString id = parts.first();
    const auto found = m_transfers.find(id);
    // Another account's transfer gets the same answer as an unknown id.
    if (found == m_transfers.end() || found->second.account != account) {
        return error(404, QStringLiteral("Transfer not found"));
    }
    FakeTransfer& transfer = found->second;
    QJsonObject& row = transfer.row;
    const qint64 size = row.value(QStringLiteral("size")).toInteger();
    const qint64 chunks = row.value(QStringLiteral("chunks")).toInteger();
    const QString method = request.method;
    const QString action = parts.size() > 1 ? parts.at(1) : QString();
    // Empty when the body is not a JSON object. Actions that need one test it in their condition,
    // so a bad body falls through to the final 400.
    const auto body = jsonObject(request.body);

    if (parts.size() == 1 && method == QLatin1String("DELETE")) {
        m_gone.insert(id);
        // Ends the life of transfer and row, which refer into this entry, so nothing may use them
        // after this. id is a copy and stays valid.
        m_transfers.erase(found);
        return ok();
    }
    if (action == QLatin1String("upload-status") && method == QLatin1String("GET")) {
        QJsonArray received;
        // The chunk map is ordered by index, so the received indexes come out ascending and a
        // client can resume with those that are absent.
        for (const auto& [index, bytes] : transfer.chunks) {
            received.append(index);
        }
        return FakeResponse::json(
            200, {{QStringLiteral("ready"), transfer.completed}, {QStringLiteral("received"), received}});
    }
    if (action == QLatin1String("chunks") && parts.size() == 3) {
        bool isNumber = false;
        const qint64 index = parts.at(2).toLongLong(&isNumber);
        if (!isNumber || index < 0 || index >= chunks) {
            return error(400, QStringLiteral("Invalid chunk"));
        }
        if (method == QLatin1String("PUT")) {
            if (m_chunkFailures > 0) {
                --m_chunkFailures;
                return error(500, QStringLiteral("Chunk storage failed"));
            }
            // For the 5000000-byte example, chunk 1 must arrive as 805696 + 28 = 805724 bytes. A
            // refused body leaves an earlier upload of the same chunk in place.
            if (request.body.size() != chunkLength(size, index) + sealingOverhead) {
                return error(400, QStringLiteral("Chunk has the wrong length"));
            }
            transfer.chunks[index] = request.body;
            return ok();
        }
        const auto chunk = transfer.chunks.find(index);
        if (chunk == transfer.chunks.end()) {
            return error(404, QStringLiteral("Chunk not found"));
        }
        QByteArray served = chunk->second;
        // The alterations run in this order on one copy, so a chunk marked both long and tampered
        // has its appended byte changed.
        if (m_short.contains({id, index})) {
            served.chop(1);
        }
        if (m_long.contains({id, index})) {
            served.append('x');
        }
        if (m_tampered.contains({id, index})) {
            // Flips the lowest bit, so 0x41 becomes 0x40 and the length stays right. There is a
            // last byte to change: an accepted chunk holds more than sealingOverhead bytes, and
            // shortening takes just one.
            served[served.size() - 1] = char(served.at(served.size() - 1) ^ 0x01);
        }
        return {200, served, QByteArrayLiteral("application/octet-stream"), false};
    }
    if (action == QLatin1String("complete") && method == QLatin1String("POST")) {
        // Comparing counts is enough, since the map holds each index once and a PUT accepts only
        // indexes below the row's count. Completing twice succeeds again.
        if (qint64(transfer.chunks.size()) != chunks) {
            return error(409, QStringLiteral("Chunks are missing"));
        }
        transfer.completed = true;
        return ok();
    }
    if (action == QLatin1String("delivery-state") && method == QLatin1String("POST") && body) {
        const QString device = body->value(QStringLiteral("deviceId")).toString();
        // Keyed by device, so a new report replaces that device's earlier one, unlike the
        // deliveries of "send", which accumulate.
        transfer.states[device] =
            QJsonObject{{QStringLiteral("deviceId"), device},
                        {QStringLiteral("metadata"), body->value(QStringLiteral("metadata"))},
                        {QStringLiteral("updated"), stamp()}};
        return ok();
    }
    if (action == QLatin1String("send") && method == QLatin1String("POST") && body) {
        const QString device = body->value(QStringLiteral("deviceId")).toString();
        if (!m_devices[account].contains(device)) {
            return error(404, QStringLiteral("Device not found"));
        }
        // The array is a value, so it is taken out, extended and put back into the row. A missing
        // member reads as an empty array, which serves the first send.
        QJsonArray deliveries = row.value(QStringLiteral("deliveries")).toArray();
        deliveries.append(QJsonObject{{QStringLiteral("deviceId"), device},
                                      {QStringLiteral("metadata"), body->value(QStringLiteral("metadata"))},
                                      {QStringLiteral("sentAt"), stamp()}});
        row.insert(QStringLiteral("deliveries"), deliveries);
        return ok();
    }
    if (action == QLatin1String("search") && method == QLatin1String("POST") && body) {
        row.insert(QStringLiteral("searchMetadata"), body->value(QStringLiteral("metadata")));
        return ok();
    }
    if (action == QLatin1String("share") && method == QLatin1String("POST")) {
        const QString token = QUuid::createUuid().toString(QUuid::Id128);
        // Each share adds a token beside the earlier ones and moves the expiry forward; unsharing
        // drops them all at once.
        transfer.shareTokens.append(token);
        row.insert(QStringLiteral("shared"), 1);
        row.insert(QStringLiteral("shareExpires"), stamp() + 7 * day);
        return FakeResponse::json(200, {{QStringLiteral("token"), token}});
    }
    if (action == QLatin1String("share") && method == QLatin1String("DELETE")) {
        transfer.shareTokens.clear();
        row.insert(QStringLiteral("shared"), 0);
        row.remove(QStringLiteral("shareExpires"));
        return ok();
    }
    // "kept" must be a real boolean; a number or a missing member ends in the 400 below. The row
    // stores it as 1 or 0, like "shared".
    if (action == QLatin1String("retention") && method == QLatin1String("POST") && body &&
        body->value(QStringLiteral("kept")).isBool()) {
        row.insert(QStringLiteral("kept"), body->value(QStringLiteral("kept")).toBool() ? 1 : 0);
        return ok();
    }
    return error(400, QStringLiteral("Unsupported request"));
}

} // namespace quorvel
