/*
 * Splits a URL into its parts, joins parts back into a URL, and decodes percent escapes. parse()
 * takes the scheme up to the first colon, then cuts off the fragment, the query and the authority
 * after "//"; what is left is the path. Parts are checked against their permitted characters and
 * stored still percent-encoded, so toString() joins them without encoding anything. An absent
 * optional part differs from an empty one, which keeps its delimiter when joined.
 */
#include "platform/UrlComponents.h"

#include "platform/UnicodeText.h"

#include <QStringList>

#include <algorithm>

namespace quorvel {

namespace {

bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isUnreserved(QChar c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelim(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a well-formed percent escape.
bool isEncodedText(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // An escape needs two characters after the "%": in "%4", i + 2 equals the size of 2,
            // so the text is refused before text[i + 2] is read.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAlpha(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.';
    });
}

bool isDecOctet(QStringView text)
{
    // At most three digits get through, so toInt() cannot overflow, and a leading zero is refused:
    // "0" passes, "01" does not.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0')) {
        return false;
    }
    if (!std::all_of(text.begin(), text.end(), isDigit)) {
        return false;
    }
    return text.toInt() <= 255;
}

bool isIPv4(QStringView text)
{
    const auto parts = text.split(u'.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), isDecOctet);
}

bool isHexGroup(QStringView text)
{
    return !text.isEmpty() && text.size() <= 4 && std::all_of(text.begin(), text.end(), isHexDigit);
}

// Counts the 16-bit pieces of one side of an IPv6 address; -1 when malformed. An IPv4 tail counts two and
// is allowed only at the very end of the address.
int ipv6PieceCount(QStringView side, bool mayEndInIPv4)
{
    // Either side of "::" may be empty, as in "::1". An empty group elsewhere, as in ":1", is
    // malformed and gives -1.
    if (side.isEmpty()) {
        return 0;
    }
    const auto groups = side.split(u':');
    int count = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        if (i == groups.size() - 1 && mayEndInIPv4 && isIPv4(groups[i])) {
            count += 2;
        } else if (isHexGroup(groups[i])) {
            count += 1;
        } else {
            return -1;
        }
    }
    return count;
}

bool isIPv6(QStringView text)
{
    const qsizetype gap = text.indexOf(u"::");
    if (gap < 0) {
        return ipv6PieceCount(text, true) == 8;
    }
    const QStringView left = text.left(gap);
    const QStringView right = text.mid(gap + 2);
    if (right.contains(u"::")) {
        return false;
    }
    const int leftCount = ipv6PieceCount(left, false);
    const int rightCount = ipv6PieceCount(right, true);
    return leftCount >= 0 && rightCount >= 0 && leftCount + rightCount <= 7;
}

bool isIPvFuture(QStringView text)
{
    if (text.size() < 4 || (text.front() != u'v' && text.front() != u'V')) {
        return false;
    }
    const qsizetype dot = text.indexOf(u'.');
    // A dot at index 2 or later leaves at least one character for the version after the "v", and
    // something must follow the dot: "v1.a" is the shortest form.
    if (dot < 2 || dot == text.size() - 1) {
        return false;
    }
    const QStringView version = text.mid(1, dot - 1);
    const QStringView rest = text.mid(dot + 1);
    return std::all_of(version.begin(), version.end(), isHexDigit) &&
           std::all_of(rest.begin(), rest.end(),
                       [](QChar c) { return isUnreserved(c) || isSubDelim(c) || c == u':'; });
}

bool isHost(QStringView host)
{
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']') || host.size() < 3) {
            return false;
        }
        const QStringView literal = host.mid(1, host.size() - 2);
        return isIPv6(literal) || isIPvFuture(literal);
    }
    // A registered name; an IPv4 address is one of its forms.
    return isEncodedText(host, {});
}

// Fills user, password, host and port from the authority text; false when it is malformed.
bool splitAuthority(QStringView authority, UrlComponents& url)
{
    // The last "@" ends the user information; an earlier one stays in userInfo and is refused
    // below, since "@" is not among its permitted characters.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.left(at);
        if (!isEncodedText(userInfo, u":")) {
            return false;
        }
        const qsizetype colon = userInfo.indexOf(u':');
        url.user = (colon < 0 ? userInfo : userInfo.left(colon)).toString();
        // "u:@h" sets an empty password and "u@h" sets none; further colons belong to the
        // password.
        if (colon >= 0) {
            url.password = userInfo.mid(colon + 1).toString();
        }
        authority = authority.mid(at + 1);
    }
    // The port follows the last ":" that is not inside an IP literal.
    const qsizetype literalEnd = authority.lastIndexOf(u']');
    const qsizetype colon = authority.lastIndexOf(u':');
    QStringView host = authority;
    // In "[::1]" the last colon (2) lies before the "]" (4), so there is no port; in "[::1]:80" it
    // is at 5, giving "80". With neither character both are -1 and the whole text is the host.
    if (colon > literalEnd) {
        const QStringView port = authority.mid(colon + 1);
        if (!std::all_of(port.begin(), port.end(), isDigit)) {
            return false;
        }
        url.port = port.toString();
        host = authority.left(colon);
    }
    if (!isHost(host)) {
        return false;
    }
    url.host = host.toString();
    return true;
}

// Moves what follows the first `mark` (a query or a fragment) out of `rest`; false when it holds a character
// that such a part may not.
bool splitOffTail(QStringView& rest, QChar mark, std::optional<QString>& tail)
{
    const qsizetype at = rest.indexOf(mark);
    if (at < 0) {
        return true;
    }
    const QStringView text = rest.mid(at + 1);
    if (!isEncodedText(text, u":@/?")) {
        return false;
    }
    tail = text.toString();
    rest = rest.left(at);
    return true;
}

bool isWebScheme(const QString& scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<UrlComponents> UrlComponents::parse(const QString& text)
{
    UrlComponents url;
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || !isScheme(QStringView(text).left(colon))) {
        return std::nullopt;
    }
    url.scheme = text.left(colon);
    QStringView rest = QStringView(text).mid(colon + 1);

    // The fragment goes first because it may contain "?": in "s:p?a#b?c" the query is "a" and the
    // fragment "b?c". A second "#" fails the character check.
    if (!splitOffTail(rest, u'#', url.fragment) || !splitOffTail(rest, u'?', url.query)) {
        return std::nullopt;
    }
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView authority = slash < 0 ? rest : rest.left(slash);
        if (!splitAuthority(authority, url)) {
            return std::nullopt;
        }
        // The slash stays with the path, so after an authority the path is empty or starts with
        // "/"; toString() insists on the same.
        rest = slash < 0 ? QStringView() : rest.mid(slash);
    }
    if (!isEncodedText(rest, u":@/")) {
        return std::nullopt;
    }
    url.path = rest.toString();
    if (isWebScheme(url.scheme) && (!url.host || url.host->isEmpty())) {
        return std::nullopt;
    }
    return url;
}

std::optional<QString> UrlComponents::toString() const
{
    // Without a host no "//" is written, so these parts would have no place, and a path starting
    // with "//" would be read back as an authority.
    if (!host && (user || password || port || path.startsWith(QLatin1String("//")))) {
        return std::nullopt;
    }
    // Host "h" and path "x" would run together as "//hx", changing the host.
    if (host && !path.isEmpty() && !path.startsWith(u'/')) {
        return std::nullopt;
    }
    if (!user && password) {
        return std::nullopt;
    }
    QString text = scheme + u':';
    if (host) {
        text += QLatin1String("//");
        if (user) {
            text += *user;
            if (password) {
                text += u':' + *password;
            }
            text += u'@';
        }
        text += *host;
        if (port) {
            text += u':' + *port;
        }
    }
    text += path;
    if (query) {
        text += u'?' + *query;
    }
    if (fragment) {
        text += u'#' + *fragment;
    }
    return text;
}

std::optional<QString> UrlComponents::percentDecoded(QStringView text)
{
    QByteArray bytes;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype escape = text.indexOf(u'%', i);
        // Plain runs are encoded whole so that surrogate pairs stay together.
        bytes += text.mid(i, escape < 0 ? -1 : escape - i).toUtf8();
        if (escape < 0) {
            break;
        }
        if (escape + 2 >= text.size() || !isHexDigit(text[escape + 1]) || !isHexDigit(text[escape + 2])) {
            return std::nullopt;
        }
        // Bytes are only collected here, because one character may span several escapes: "%C3%A9"
        // gives C3 A9, which the final step decodes as "é". Bytes that do not form valid UTF-8
        // make the result nullopt, and "+" stays as it is.
        bytes += QByteArray::fromHex(text.mid(escape + 1, 2).toLatin1());
        i = escape + 3;
    }
    return textFromStrictUtf8(bytes);
}

} // namespace quorvel
