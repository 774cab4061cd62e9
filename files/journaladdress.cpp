/*
 * Turns the text a user gives as the journal's address into a JournalAddress, without opening or
 * contacting anything. An address with a PostgreSQL scheme is cut at its raw delimiters first and
 * percent-decoded afterwards; any other text becomes an absolute file path. What stands before the
 * question mark is stored first, then takeQuery lets the query's items override it and gathers the
 * rest as driver options. Trouble is told in error, where a later message replaces an earlier one.
 */
#include "journaladdress.h"

#include <algorithm>

#include <QDir>
#include <QStringList>
#include <QUrl>

namespace {

const char DefaultFile[] = "journal.sqlite";
const QLatin1String Schemes[] = {QLatin1String("postgresql://"), QLatin1String("postgres://")};
// A server that does not answer must not hold a write up for long, in seconds.
const int ConnectTimeoutS = 10;

// Only percent sequences change here: a plus sign stays a plus, unlike in a web form.
QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// A value for libpq's key='value' list.
QString conninfoValue(QString value)
{
    // Backslashes go first: escaping the quotes adds new ones, which would otherwise be doubled in
    // turn. The value a'b\c becomes 'a\'b\\c'.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// libpq's keys are plain words; anything else would be spliced unquoted into its key=value list.
bool isKey(const QString &key)
{
    // all_of is true for an empty range, so without the first test an item such as =x would pass
    // as having a key.
    return !key.isEmpty() && std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
               || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
    });
}

// host[:port] or [address][:port]; false when the brackets do not close or something follows them.
bool splitHostPort(const QString &hostPort, QString *host, QString *portText)
{
    if (hostPort.startsWith(QLatin1Char('['))) {
        const int close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        *host = hostPort.mid(1, close - 1);
        // In [::1]:5433 the bracket closes at index 4: the host is ::1, the remainder :5433 and
        // the port text 5433.
        const QString after = hostPort.mid(close + 1);
        if (after.isEmpty())
            return true;
        if (!after.startsWith(QLatin1Char(':')))
            return false;
        *portText = after.mid(1);
        return true;
    }
    // The last colon is taken for the port's, so an IPv6 address needs its brackets. Without a
    // colon *portText is left alone; db: makes it empty, which parse treats as no port given.
    const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
    *host = decoded(colon >= 0 ? hostPort.left(colon) : hostPort);
    if (colon >= 0)
        *portText = hostPort.mid(colon + 1);
    return true;
}

// Takes the query's items into the address; the items shown (all but a password); true when one was a password.
bool takeQuery(const QStringList &items, JournalAddress *address, QString *portText, QStringList *shownItems)
{
    bool password = false;
    QStringList optionList;
    for (const QString &item : items) {
        // Splitting before decoding keeps an encoded = or & inside its value. Only the first =
        // separates: options=-c a=b has the key options and the value -c a=b.
        const QString key = decoded(item.section(QLatin1Char('='), 0, 0));
        const QString value = decoded(item.section(QLatin1Char('='), 1));
        if (key == QLatin1String("password")) {
            password = true;
            continue;
        }
        // A password item has left the loop by now, so it reaches neither the shown address nor
        // the options; only the return value tells of it.
        shownItems->append(item);
        if (!item.contains(QLatin1Char('=')) || !isKey(key))
            address->error = QStringLiteral("в адресе непонятный параметр «%1»").arg(item);
        else if (key == QLatin1String("host"))
            address->host = value;
        else if (key == QLatin1String("port"))
            *portText = value;
        else if (key == QLatin1String("user"))
            address->user = value;
        else if (key == QLatin1String("dbname"))
            address->database = value;
        else
            optionList.append(key + QLatin1Char('=') + conninfoValue(value));
    }
    // The = is part of the comparison so that a longer key with the same beginning does not count.
    // A setting given in the address wins over the default below.
    const auto given = [&optionList](const char *key) {
        const QString start = QLatin1String(key) + QLatin1Char('=');
        return std::any_of(optionList.cbegin(), optionList.cend(),
                           [&start](const QString &option) { return option.startsWith(start); });
    };
    if (!given("connect_timeout"))
        optionList.append(QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutS));
    // The server's notices ("already exists, skipping") would go to standard error on every start.
    if (!given("options"))
        optionList.append(QStringLiteral("options=") + conninfoValue(QStringLiteral("-c client_min_messages=warning")));
    // Qt separates connection options with semicolons. From sslmode=require alone comes
    // sslmode='require';connect_timeout=10;options='-c client_min_messages=warning'.
    address->options = optionList.join(QLatin1Char(';'));
    return password;
}

} // namespace

JournalAddress JournalAddress::parse(const QString &address)
{
    JournalAddress result;
    int schemeLength = 0;
    // At most one scheme can match, since they differ right after "postgres". A length of 0
    // therefore means that none did.
    for (const QLatin1String &scheme : Schemes) {
        if (address.startsWith(scheme, Qt::CaseInsensitive))
            schemeLength = scheme.size();
    }
    if (schemeLength == 0) {
        // The path is resolved as text, so the file need not exist yet.
        result.fileName = QDir::cleanPath(
                QDir::current().absoluteFilePath(address.isEmpty() ? QLatin1String(DefaultFile) : address));
        return result;
    }

    result.server = true;
    QString rest = address.mid(schemeLength);
    QStringList queryItems;
    // The query is cut off before the slash is looked for; otherwise the folder in
    // ?host=/var/run/postgresql would be taken for the path.
    const int question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        queryItems = rest.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
        rest.truncate(question);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString path = slash >= 0 ? rest.mid(slash + 1) : QString();
    QString hostPort = slash >= 0 ? rest.left(slash) : rest;
    QString userInfo;
    const int at = hostPort.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        userInfo = hostPort.left(at);
        hostPort = hostPort.mid(at + 1);
    }
    // A colon counts as a password even when nothing follows it.
    const bool passwordInUser = userInfo.contains(QLatin1Char(':'));
    const QString userPart = userInfo.section(QLatin1Char(':'), 0, 0);
    result.user = decoded(userPart);
    QString portText;
    if (!splitHostPort(hostPort, &result.host, &portText))
        result.error = QStringLiteral("в адресе неверный узел «%1»").arg(hostPort);
    result.database = decoded(path);

    QStringList shownItems;
    const bool passwordInQuery = takeQuery(queryItems, &result, &portText, &shownItems);
    // Checked only now because ?port= may have replaced the text from the host part. With no text
    // the port stays -1; 0 and 65536 are refused.
    if (!portText.isEmpty()) {
        bool ok = false;
        result.port = portText.toInt(&ok);
        if (!ok || result.port < 1 || result.port > 65535)
            result.error = QStringLiteral("в адресе неверный порт «%1»").arg(portText);
    }
    result.shown = address.left(schemeLength) + (at >= 0 ? userPart + QLatin1Char('@') : QString()) + hostPort
                   + (slash >= 0 ? QLatin1Char('/') + path : QString())
                   + (shownItems.isEmpty() ? QString() : QLatin1Char('?') + shownItems.join(QLatin1Char('&')));
    // Set last, so that this message is the one reported whatever else is wrong with the address.
    if (passwordInUser || passwordInQuery)
        result.error = QStringLiteral("пароль в адресе не хранится в открытом виде: задайте его в ~/.pgpass "
                                      "или в переменной PGPASSWORD");
    return result;
}
