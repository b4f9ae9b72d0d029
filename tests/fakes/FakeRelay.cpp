/*
 * Models a relay in memory: rooms found by token keep their current records, a log of versions,
 * their devices and the answers to earlier writes. Requests come in two forms, plain paths and
 * hosted functions, which check their own envelope and then share write(), events() and
 * registerDevice(); render() turns a shared Outcome into the error style of the form. m_model
 * guards rooms and settings, and a write notifies m_written to wake polls waiting in events(). The
 * room checks made while routing release the lock, so the shared operations look the room up
 * again.
 */
#include "fakes/FakeRelay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace quorvel {

namespace {

const QString hostedPrefix = QStringLiteral("/rest/v1/rpc/");

// An absent expectedSeq means the write is unconditional, while 0 means the record must not exist
// yet.
struct MutationFields {
    QString id;
    QString mutation;
    QString blob;
    std::optional<qint64> expectedSeq;
};

// A JSON whole number; Qt reads every JSON number as a double, so two sentinels tell an integer apart.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    // For 1.5 the two calls return their defaults 0 and 1, which differ; for 7 both return 7. A
    // number sent as a string is refused by the type check.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1)) {
        return std::nullopt;
    }
    return value.toInteger();
}

std::optional<MutationFields> readMutation(const QJsonObject& object)
{
    const QJsonValue id = object.value(u"id");
    const QJsonValue mutation = object.value(u"mutation");
    const QJsonValue blob = object.value(u"blob");
    // The id and the mutation must not be empty, but an empty blob is accepted.
    if (!id.isString() || id.toString().isEmpty() || !mutation.isString() || mutation.toString().isEmpty() ||
        !blob.isString()) {
        return std::nullopt;
    }
    MutationFields fields{id.toString(), mutation.toString(), blob.toString(), std::nullopt};
    const QJsonValue expected = object.value(u"expectedSeq");
    // An explicit null counts as absent. Any other value that is not a whole number makes the
    // whole mutation malformed instead of dropping the condition.
    if (!expected.isUndefined() && !expected.isNull()) {
        fields.expectedSeq = wholeNumber(expected);
        if (!fields.expectedSeq) {
            return std::nullopt;
        }
    }
    return fields;
}

std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    // An empty body, broken JSON and a top-level array all end up as nullopt.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// Empty when the header is missing or uses another scheme; callers treat both as a missing token.
QString bearerToken(const FakeRequest& request)
{
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer ")) {
        return {};
    }
    return QString::fromUtf8(value.mid(7));
}

// A decimal query value; absent counts as 0.
std::optional<qint64> queryNumber(const FakeRequest& request, const QString& name)
{
    if (!request.query.hasQueryItem(name)) {
        return 0;
    }
    bool ok = false;
    // A parameter that is present but empty, not decimal or out of range fails here and gives
    // nullopt, unlike an absent one.
    const qint64 number = request.query.queryItemValue(name).toLongLong(&ok, 10);
    return ok ? std::optional(number) : std::nullopt;
}

QJsonObject hostedErrorBody(const QString& code, const QString& message)
{
    return {{"code", code}, {"message", message}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null}};
}

qint64 blobBytes(const QString& blob)
{
    // Limits count UTF-8 bytes, not QString's UTF-16 units: "é" is one unit but two bytes.
    return blob.toUtf8().size();
}

QJsonObject seqAnswer(qint64 seq)
{
    return {{"seq", seq}};
}

} // namespace

FakeRelay::FakeRelay() = default;

FakeRelay::~FakeRelay()
{
    // Workers may still be using the rooms and m_model, so they must be finished before these
    // members are destroyed.
    stop();
}

void FakeRelay::setPageSize(int events)
{
    std::lock_guard lock(m_model);
    // With a size of 0, page() would cut off the events and still move the cursor to the head, so
    // a client would skip them.
    m_pageSize = std::max(1, events);
}

// events() reads the limit when a poll begins, so a poll already waiting keeps its old one.
void FakeRelay::setLongPollLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(m_model);
    m_longPollLimit = limit;
}

// nullopt lifts the limit. It is checked for puts that arrive as requests, not for expiries or
// putRecord().
void FakeRelay::setRoomByteLimit(std::optional<qint64> bytes)
{
    std::lock_guard lock(m_model);
    m_roomByteLimit = bytes;
}

void FakeRelay::setMaxBlobBytes(qint64 bytes)
{
    std::lock_guard lock(m_model);
    m_maxBlobBytes = bytes;
}

void FakeRelay::setApiKey(const QString& apiKey)
{
    std::lock_guard lock(m_model);
    m_apiKey = apiKey;
}

void FakeRelay::setKeepFullLog(bool keep)
{
    std::lock_guard lock(m_model);
    // Versions are logged whatever this says; it only chooses what page() reads, so it can be
    // switched at any time.
    m_keepFullLog = keep;
}

void FakeRelay::createRoom(const QString& token)
{
    std::lock_guard lock(m_model);
    // Leaves an existing room with its contents, so a client may repeat the call.
    m_rooms.try_emplace(token);
}

// The caller must hold m_model and notify m_written afterwards. Sequence numbers are per room and
// begin at 1, which leaves 0 free to mean that a record doesn't exist.
qint64 FakeRelay::applyVersion(Room& room, const QString& id, const QString& blob)
{
    const auto current = room.records.find(id);
    if (current != room.records.end()) {
        // Only current versions count towards the room's bytes, so the old blob is taken off
        // before it is overwritten: replacing 10 bytes with 4 in a room of 50 leaves 44.
        room.bytes -= blobBytes(current->second.blob);
    }
    const FakeRelayRecord version{id, ++room.head, blob};
    room.records[id] = version;
    room.log.append(version);
    room.bytes += blobBytes(blob);
    return version.seq;
}

qint64 FakeRelay::putRecord(const QString& token, const QString& id, const QString& blob)
{
    std::lock_guard lock(m_model);
    // Creates the room if needed and skips the size, storage and revision checks of write(), so a
    // test can set up states a client couldn't reach.
    const qint64 seq = applyVersion(m_rooms[token], id, blob);
    m_written.notify_all();
    return seq;
}

std::optional<FakeRelayRoom> FakeRelay::room(const QString& token) const
{
    std::lock_guard lock(m_model);
    const auto found = m_rooms.find(token);
    if (found == m_rooms.end()) {
        return std::nullopt;
    }
    const Room& room = found->second;
    FakeRelayRoom state{room.head, room.bytes, {}, room.log, {}};
    for (const auto& [id, record] : room.records) {
        state.records.append(record);
    }
    // The map is ordered by id, so the copy is sorted into the order in which the versions were
    // written.
    std::sort(state.records.begin(), state.records.end(),
              [](const auto& a, const auto& b) { return a.seq < b.seq; });
    for (const auto& [id, device] : room.devices) {
        state.devices.append(device);
    }
    return state;
}

void FakeRelay::reset()
{
    {
        std::lock_guard lock(m_model);
        m_rooms.clear();
        // Wakes held polls, which find their room gone and answer 401. The lock ends with this
        // block, so it isn't held while the base class takes its own mutex.
        m_written.notify_all();
    }
    clearRequests();
    clearFaults();
}

FakeFault FakeRelay::stuckCursorPage()
{
    return FakeFault::custom([](const FakeRequest& request) {
        // Handles both request forms: the query gives the position for plain calls, and p_after in
        // the body replaces it for hosted ones. The cursor then equals what was asked, so a client
        // that only follows hasMore would ask for the same page again.
        qint64 after = queryNumber(request, QStringLiteral("after")).value_or(0);
        if (const auto params = jsonObject(request.body)) {
            after = wholeNumber(params->value(u"p_after")).value_or(after);
        }
        return FakeResponse::json(200, {{"events", QJsonArray()}, {"cursor", after}, {"hasMore", true}});
    });
}

FakeFault FakeRelay::badEventPage()
{
    // The sequence number is the string "1" instead of a number; the rest of the page has the
    // usual shape.
    const QJsonObject event{{"id", "bad-event"}, {"seq", "1"}, {"blob", "AAAA"}};
    const QJsonObject page{{"events", QJsonArray{event}}, {"cursor", 1}, {"hasMore", false}};
    return FakeFault::status(200, QJsonDocument(page).toJson(QJsonDocument::Compact));
}

FakeFault FakeRelay::hostedError(int status, const QString& code, const QString& message)
{
    return FakeFault::status(status,
                             QJsonDocument(hostedErrorBody(code, message)).toJson(QJsonDocument::Compact));
}

void FakeRelay::stopping()
{
    // isStopping() is already true here. Taking the lock ensures that a poll that has just tested
    // it is really waiting when the notification comes.
    std::lock_guard lock(m_model);
    m_written.notify_all();
}

FakeResponse FakeRelay::handle(const FakeRequest& request)
{
    if (request.path.startsWith(hostedPrefix)) {
        return hosted(request);
    }
    return selfHosted(request);
}

FakeResponse FakeRelay::render(const Outcome& outcome, Form form)
{
    if (outcome.status < 300) {
        return FakeResponse::json(outcome.status, outcome.body);
    }
    // failure() keeps the message under "error" for both forms. The hosted form moves it to
    // "message" and adds the code, while the plain form leaves the code out.
    const QString message = outcome.body.value(u"error").toString();
    if (form == Form::Hosted) {
        return FakeResponse::json(outcome.status, hostedErrorBody(outcome.code, message));
    }
    return FakeResponse::json(outcome.status, {{"error", message}});
}

FakeRelay::Outcome FakeRelay::failure(int status, const QString& code, const QString& message)
{
    return {status, {{"error", message}}, code};
}

FakeRelay::Outcome FakeRelay::unauthorized()
{
    return failure(401, QStringLiteral("PT401"), QStringLiteral("unknown or missing room token"));
}

FakeRelay::Outcome FakeRelay::malformed()
{
    return failure(400, QStringLiteral("22023"), QStringLiteral("malformed request body"));
}

FakeResponse FakeRelay::selfHosted(const FakeRequest& request)
{
    static const std::map<QString, QString> methods{{"/v1/room", "POST"},
                                                    {"/v1/records", "POST"},
                                                    {"/v1/events", "GET"},
                                                    {"/v1/expire", "POST"},
                                                    {"/v1/devices", "POST"}};
    // Checks run from the outside in: unknown path 404, wrong method 405, missing token 401, and
    // only then the room and the parameters.
    const auto route = methods.find(request.path);
    if (route == methods.end()) {
        return FakeResponse::json(404, {{"error", "no such path"}});
    }
    if (request.method != route->second) {
        return FakeResponse::json(405, {{"error", "method not allowed"}});
    }
    const QString token = bearerToken(request);
    if (token.isEmpty()) {
        return render(unauthorized(), Form::SelfHosted);
    }
    // Must come before the check that the room exists, since this is the call that creates it.
    if (request.path == u"/v1/room") {
        createRoom(token);
        return FakeResponse::json(200, {});
    }
    // An unknown room is refused before the parameters are read, so a bad request with a wrong
    // token gets 401 and not 400.
    if (!room(token)) {
        return render(unauthorized(), Form::SelfHosted);
    }
    if (request.path == u"/v1/events") {
        const auto after = queryNumber(request, QStringLiteral("after"));
        const auto wait = queryNumber(request, QStringLiteral("wait"));
        // A negative wait is refused, but a negative after is accepted and reads from the
        // beginning like 0.
        if (!after || !wait || *wait < 0) {
            return FakeResponse::json(400, {{"error", "bad after or wait"}});
        }
        return render(events(token, *after, std::chrono::seconds(*wait)), Form::SelfHosted);
    }
    const auto body = jsonObject(request.body);
    if (!body) {
        return render(malformed(), Form::SelfHosted);
    }
    if (request.path == u"/v1/devices") {
        return render(registerDevice(token, *body), Form::SelfHosted);
    }
    const Write kind = request.path == u"/v1/expire" ? Write::Expire : Write::Put;
    return render(write(token, *body, kind, Form::SelfHosted), Form::SelfHosted);
}

FakeResponse FakeRelay::hosted(const FakeRequest& request)
{
    QString expectedKey;
    {
        // Only the key is copied under the lock, because the operations called below lock m_model
        // themselves.
        std::lock_guard lock(m_model);
        expectedKey = m_apiKey;
    }
    const QByteArray apiKey = request.header("apikey");
    // The Authorization header may be left out, but when present it must repeat the publishable
    // key; the room token travels in the body.
    const bool bearerMatches = !request.hasHeader("Authorization") ||
                               request.header("Authorization") == "Bearer " + expectedKey.toUtf8();
    // The test for emptiness keeps a missing apikey header from matching an empty expected key.
    if (apiKey.isEmpty() || apiKey != expectedKey.toUtf8() || !bearerMatches) {
        return FakeResponse::json(
            401, hostedErrorBody(QStringLiteral("PGRST301"), QStringLiteral("Invalid API key")));
    }
    if (request.method != u"POST") {
        return FakeResponse::json(
            405, hostedErrorBody(QStringLiteral("PGRST117"), QStringLiteral("Unsupported HTTP method")));
    }
    const auto params = jsonObject(request.body);
    if (!params) {
        return FakeResponse::json(
            400, hostedErrorBody(QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json")));
    }
    return hostedCall(request.path.mid(hostedPrefix.size()), *params);
}

FakeResponse FakeRelay::hostedCall(const QString& function, const QJsonObject& params)
{
    // Remote functions are found by name and by the exact set of named arguments.
    static const std::map<QString, QSet<QString>> signatures{
        {"quorvel_room", {"p_token"}},
        {"quorvel_put", {"p_token", "p_record"}},
        {"quorvel_events", {"p_token", "p_after"}},
        {"quorvel_expire", {"p_token", "p_record"}},
        {"quorvel_device", {"p_token", "p_device"}},
    };
    const auto signature = signatures.find(function);
    const QStringList keys = params.keys();
    // A missing or an extra argument gives the same 404 as an unknown name: quorvel_put with only
    // p_token is not found.
    if (signature == signatures.end() || QSet<QString>(keys.begin(), keys.end()) != signature->second) {
        return FakeResponse::json(
            404, hostedErrorBody(QStringLiteral("PGRST202"), QStringLiteral("Could not find the function")));
    }
    const QJsonValue token = params.value(u"p_token");
    if (!token.isString() || token.toString().isEmpty()) {
        return render(malformed(), Form::Hosted);
    }
    if (function == u"quorvel_room") {
        createRoom(token.toString());
        return FakeResponse::empty(204);
    }
    if (!room(token.toString())) {
        return render(unauthorized(), Form::Hosted);
    }
    if (function == u"quorvel_events") {
        const auto after = wholeNumber(params.value(u"p_after"));
        if (!after) {
            return render(malformed(), Form::Hosted);
        }
        // The project's function never holds a request open.
        return render(events(token.toString(), *after, std::chrono::milliseconds(0)), Form::Hosted);
    }
    const QString argument =
        function == u"quorvel_device" ? QStringLiteral("p_device") : QStringLiteral("p_record");
    // toObject() would turn a value of another type into an empty object, so the type is checked
    // first.
    if (!params.value(argument).isObject()) {
        return render(malformed(), Form::Hosted);
    }
    const QJsonObject object = params.value(argument).toObject();
    if (function == u"quorvel_device") {
        const Outcome outcome = registerDevice(token.toString(), object);
        // Success has no body here, whereas the plain form answers 200 with an empty object.
        return outcome.status < 300 ? FakeResponse::empty(204) : render(outcome, Form::Hosted);
    }
    const Write kind = function == u"quorvel_expire" ? Write::Expire : Write::Put;
    return render(write(token.toString(), object, kind, Form::Hosted), Form::Hosted);
}

// The order of the checks decides which error a client sees: room, shape, repeated mutation, blob
// size, revision, then storage. The lock is held throughout, so no other write can come between
// the revision check and the new version.
FakeRelay::Outcome FakeRelay::write(const QString& token, const QJsonObject& mutation, Write kind, Form form)
{
    std::lock_guard lock(m_model);
    const auto found = m_rooms.find(token);
    if (found == m_rooms.end()) {
        return unauthorized();
    }
    Room& room = found->second;
    const auto fields = readMutation(mutation);
    // An expiry must name the version it replaces; a put may leave it out.
    if (!fields || (kind == Write::Expire && !fields->expectedSeq)) {
        return malformed();
    }
    // A repeated write answers what it got the first time, so a retry after a lost answer adds nothing.
    if (const auto seen = room.mutations.find(fields->mutation); seen != room.mutations.end()) {
        // This must precede the revision check. A write that expected 3 and produced 4 would get a
        // 409 on its retry, because the record now stands at 4. The new blob isn't compared with
        // the first one.
        return {200, seqAnswer(seen->second), {}};
    }
    const qint64 size = blobBytes(fields->blob);
    if (size > m_maxBlobBytes) {
        return failure(form == Form::Hosted ? 400 : 413, QStringLiteral("PT400"),
                       QStringLiteral("record too large"));
    }
    const auto current = room.records.find(fields->id);
    // An absent record counts as 0, so expecting 0 succeeds only for a new id and expecting
    // anything else fails for one.
    const qint64 currentSeq = current == room.records.end() ? 0 : current->second.seq;
    if (fields->expectedSeq && *fields->expectedSeq != currentSeq) {
        return failure(409, QStringLiteral("PT409"), QStringLiteral("revision conflict"));
    }
    // The replaced blob makes room for the new one: with a limit of 100, 90 bytes used and a
    // 30-byte record replaced by 35 bytes, the total is 95 and fits.
    const qint64 freed = current == room.records.end() ? 0 : blobBytes(current->second.blob);
    // Expiries skip the storage limit, so they still work in a full room.
    if (kind == Write::Put && m_roomByteLimit && room.bytes - freed + size > *m_roomByteLimit) {
        return failure(507, QStringLiteral("PT507"), QStringLiteral("room storage is full"));
    }
    const qint64 seq = applyVersion(room, fields->id, fields->blob);
    // Only successful writes are remembered, so a mutation refused with an error is judged afresh
    // when sent again.
    room.mutations[fields->mutation] = seq;
    m_written.notify_all();
    return {200, seqAnswer(seq), {}};
}

FakeRelay::Outcome FakeRelay::events(const QString& token, qint64 after, std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_model);
    // The shorter of the two times applies; at zero or below, the page is returned at once.
    const auto held = std::min(wait, m_longPollLimit);
    if (held.count() > 0) {
        // The wait releases m_model, so writes and reset() can run meanwhile. The room is
        // therefore looked up on each wake-up, and once more below. Running out of time is no
        // error: the client gets an empty page.
        m_written.wait_for(lock, held, [&] {
            const auto found = m_rooms.find(token);
            return isStopping() || found == m_rooms.end() || hasEventsAfter(found->second, after);
        });
    }
    const auto found = m_rooms.find(token);
    if (found == m_rooms.end()) {
        return unauthorized();
    }
    return {200, page(found->second, after), {}};
}

FakeRelay::Outcome FakeRelay::registerDevice(const QString& token, const QJsonObject& device)
{
    const QJsonValue id = device.value(u"id");
    const QJsonValue platform = device.value(u"platform");
    const QJsonValue pushToken = device.value(u"token");
    // The platform and the push token must be strings but may be empty; only the id has to have
    // content.
    if (!id.isString() || id.toString().isEmpty() || !platform.isString() || !pushToken.isString()) {
        return malformed();
    }
    std::lock_guard lock(m_model);
    const auto found = m_rooms.find(token);
    if (found == m_rooms.end()) {
        return unauthorized();
    }
    // Registering a known id again replaces its entry, so a device with a new push token isn't
    // listed twice.
    found->second.devices[id.toString()] = {id.toString(), platform.toString(), pushToken.toString()};
    return {200, {}, {}};
}

bool FakeRelay::hasEventsAfter(const Room& room, qint64 after) const
{
    // The newest version always stays in the log, whichever way it is kept.
    return room.head > after;
}

// The caller must hold m_model. Suppose record A was written at 1 and 3, and B at 2. From 0, the
// full log gives 1, 2 and 3, while the other way gives only the current versions, 2 and 3.
QJsonObject FakeRelay::page(const Room& room, qint64 after) const
{
    QList<FakeRelayRecord> versions;
    if (m_keepFullLog) {
        // The log is already in sequence order because versions are appended as they are numbered;
        // the records below are ordered by id and need sorting.
        for (const FakeRelayRecord& version : room.log) {
            if (version.seq > after) {
                versions.append(version);
            }
        }
    } else {
        for (const auto& [id, record] : room.records) {
            if (record.seq > after) {
                versions.append(record);
            }
        }
        std::sort(versions.begin(), versions.end(),
                  [](const auto& a, const auto& b) { return a.seq < b.seq; });
    }
    // Must be worked out before the list is cut to the page size.
    const bool hasMore = versions.size() > m_pageSize;
    versions.resize(std::min<qsizetype>(versions.size(), m_pageSize));
    QJsonArray events;
    for (const FakeRelayRecord& version : versions) {
        events.append(QJsonObject{{"id", version.id}, {"seq", version.seq}, {"blob", version.blob}});
    }
    // The cursor is the last version sent, not the head, so the rest isn't skipped: with a page
    // size of 2 and versions 4, 5 and 6 waiting, the page holds 4 and 5, the cursor is 5 and
    // hasMore is true. An empty page returns the head, even if the client asked from beyond it.
    const qint64 cursor = versions.isEmpty() ? room.head : versions.last().seq;
    return {{"events", events}, {"cursor", cursor}, {"hasMore", hasMore}};
}

} // namespace quorvel
