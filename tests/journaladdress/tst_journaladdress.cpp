/*
 * Feeds address strings to JournalAddress::parse and compares the resulting fields with tables of
 * expected values. Each check runs once per row of the matching _data slot, which Qt Test calls
 * first. Addresses split into three groups: file paths, server URLs that parse, and server URLs
 * that must yield an error. The file group depends on initTestCase having moved the process into a
 * subfolder of the temporary directory, because relative names are resolved from the current
 * folder.
 */
#include <QtTest>

#include "files/journaladdress.h"

namespace {

// What libpq gets besides the address's own keys when they do not set these.
const QString Defaults = QStringLiteral("connect_timeout=10;options='-c client_min_messages=warning'");
// Compared as a whole string, so any rewording in the parser has to be repeated here.
const QString PasswordRefused = QStringLiteral("пароль в адресе не хранится в открытом виде: задайте его в "
                                               "~/.pgpass или в переменной PGPASSWORD");

} // namespace

class tst_JournalAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void file_data();
    void file();
    void server_data();
    void server();
    void refused_data();
    void refused();

private:
    // Lives as long as the test object, because the current folder lies inside it and file()
    // builds its expected paths from it.
    QTemporaryDir dir;
};

void tst_JournalAddress::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work")));
    // Working one level down keeps the "../common" row inside the temporary folder.
    QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("work"))));
}

void tst_JournalAddress::file_data()
{
    QTest::addColumn<QString>("address");
    // Relative to the temporary folder; the test runs in its subfolder work/.
    QTest::addColumn<QString>("fileName");

    QTest::newRow("empty: journal.sqlite here") << "" << "work/journal.sqlite";
    QTest::newRow("Cyrillic relative path") << "журналы/линия 1.sqlite" << "work/журналы/линия 1.sqlite";
    // From work/, "../common/./j.sqlite" becomes common/j.sqlite. Nothing creates common, so the
    // path has to be cleaned as text, without asking the file system.
    QTest::newRow("parent folder cleaned") << "../common/./j.sqlite" << "common/j.sqlite";
    QTest::newRow("scheme without slashes is a file name") << "postgresql:j" << "work/postgresql:j";
}

void tst_JournalAddress::file()
{
    QFETCH(QString, address);
    QFETCH(QString, fileName);

    const JournalAddress parsed = JournalAddress::parse(address);
    QVERIFY(!parsed.server);
    // filePath() only joins strings, so the expected names in the table must already be clean.
    QCOMPARE(parsed.fileName, dir.filePath(fileName));
    QCOMPARE(parsed.displayName(), dir.filePath(fileName));
    QCOMPARE(parsed.error, QString());
}

void tst_JournalAddress::server_data()
{
    // In the rows below, port -1 and empty strings mean that the address leaves the item out.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("options");

    QTest::newRow("user, host, port and database") << "postgresql://station@db.local:5433/journal"
            << "db.local" << 5433 << "station" << "journal" << Defaults;
    QTest::newRow("short scheme, host alone") << "postgres://db" << "db" << -1 << "" << "" << Defaults;
    QTest::newRow("scheme in capitals") << "POSTGRESQL://db/j" << "db" << -1 << "" << "j" << Defaults;
    QTest::newRow("nothing but the scheme: libpq's defaults") << "postgresql://" << "" << -1 << "" << "" << Defaults;
    // The slashes are written %2F because a plain one would end the host part.
    QTest::newRow("socket folder percent-encoded") << "postgresql://station@%2Fvar%2Frun%2Fpostgresql/journal"
            << "/var/run/postgresql" << -1 << "station" << "journal" << Defaults;
    // Three slashes leave the host empty, and the query then supplies both host and port.
    QTest::newRow("socket folder and port in the query") << "postgresql:///journal?host=/tmp/pg&port=5444"
            << "/tmp/pg" << 5444 << "" << "journal" << Defaults;
    // The brackets separate the colons of the IPv6 address from the one before the port; they are
    // not part of the host.
    QTest::newRow("IPv6 in brackets with port") << "postgresql://[::1]:5432/j" << "::1" << 5432 << "" << "j" << Defaults;
    QTest::newRow("IPv6 in brackets without port") << "postgresql://u@[fe80::1]/j" << "fe80::1" << -1 << "u" << "j"
            << Defaults;
    // The escapes are UTF-8 bytes, two per Cyrillic letter: %D0%BE is "о".
    QTest::newRow("percent-escapes in user and database")
            << "postgresql://%D0%BE%D0%BF%D0%B5%D1%80%D0%B0%D1%82%D0%BE%D1%80@h/%D0%B6%D1%83%D1%80%D0%BD%D0%B0%D0%BB"
            << "h" << -1 << "оператор" << "журнал" << Defaults;
    QTest::newRow("user and dbname in the query win") << "postgresql://a@h/d?user=b&dbname=e"
            << "h" << -1 << "b" << "e" << Defaults;
    QTest::newRow("sslmode goes to the driver") << "postgresql://h/j?sslmode=require"
            << "h" << -1 << "" << "j" << "sslmode='require';" + Defaults;
    // Both default keys are set here, so nothing of Defaults is appended. Values are decoded
    // first: %20 gives the space and %3D the equals sign.
    QTest::newRow("own time-out and options kept") << "postgresql://h/j?connect_timeout=3&options=-c%20search_path%3Dx"
            << "h" << -1 << "" << "j" << "connect_timeout='3';options='-c search_path=x'";
    // The value decodes to it's\x, and the driver gets it\'s\\x; the C++ literal doubles each
    // backslash once more.
    QTest::newRow("quote and backslash in a value escaped") << "postgresql://h/j?application_name=it's%5Cx"
            << "h" << -1 << "" << "j" << "application_name='it\\'s\\\\x';" + Defaults;
}

void tst_JournalAddress::server()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, database);
    QFETCH(QString, options);

    const JournalAddress parsed = JournalAddress::parse(address);
    QVERIFY(parsed.server);
    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.host, host);
    QCOMPARE(parsed.port, port);
    QCOMPARE(parsed.user, user);
    QCOMPARE(parsed.database, database);
    QCOMPARE(parsed.options, options);
    // The address is shown as typed, with its capitals and percent-escapes, not rebuilt from the
    // parsed fields.
    QCOMPARE(parsed.displayName(), address);
}

void tst_JournalAddress::refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    // What the user is shown: never the password.
    QTest::addColumn<QString>("shown");

    QTest::newRow("password after the user") << "postgresql://station:secret@h/j" << PasswordRefused
            << "postgresql://station@h/j";
    // The password item goes together with its "&", leaving "?sslmode=require".
    QTest::newRow("password in the query") << "postgresql://h/j?password=secret&sslmode=require" << PasswordRefused
            << "postgresql://h/j?sslmode=require";
    // Two faults at once: the password is the one reported, while the bad port stays visible in
    // the shown address.
    QTest::newRow("password beats a bad port") << "postgresql://u:secret@h:x/j" << PasswordRefused
            << "postgresql://u@h:x/j";
    QTest::newRow("port not a number") << "postgresql://h:abc/j" << "в адресе неверный порт «abc»"
            << "postgresql://h:abc/j";
    QTest::newRow("port out of range") << "postgresql://h:70000/j" << "в адресе неверный порт «70000»"
            << "postgresql://h:70000/j";
    // Zero is a number but no usable port, and a port from the query is checked like one after the
    // host.
    QTest::newRow("port zero in the query") << "postgresql://h/j?port=0" << "в адресе неверный порт «0»"
            << "postgresql://h/j?port=0";
    QTest::newRow("item without a value") << "postgresql://h/j?sslmode" << "в адресе непонятный параметр «sslmode»"
            << "postgresql://h/j?sslmode";
    // The item splits at its literal "=", so the key is "host%3Devil%20sslmode". Decoded, it would
    // read "host=evil sslmode" and bring a second setting into the options. The message quotes the
    // item undecoded.
    QTest::newRow("key that is no word") << "postgresql://h/j?host%3Devil%20sslmode=disable"
            << "в адресе непонятный параметр «host%3Devil%20sslmode=disable»"
            << "postgresql://h/j?host%3Devil%20sslmode=disable";
    QTest::newRow("empty key") << "postgresql://h/j?=x" << "в адресе непонятный параметр «=x»" << "postgresql://h/j?=x";
    QTest::newRow("bracket not closed") << "postgresql://[::1:5432/j" << "в адресе неверный узел «[::1:5432»"
            << "postgresql://[::1:5432/j";
    // After "]" only a colon with a port, or the end of the host part, is accepted.
    QTest::newRow("text after the bracket") << "postgresql://[::1]5432/j" << "в адресе неверный узел «[::1]5432»"
            << "postgresql://[::1]5432/j";
}

void tst_JournalAddress::refused()
{
    QFETCH(QString, address);
    QFETCH(QString, error);
    QFETCH(QString, shown);

    const JournalAddress parsed = JournalAddress::parse(address);
    // A refused address still counts as a server, so it is not mistaken for a file name; callers
    // have to look at error as well.
    QVERIFY(parsed.server);
    QCOMPARE(parsed.error, error);
    QCOMPARE(parsed.displayName(), shown);
}

QTEST_GUILESS_MAIN(tst_JournalAddress)
#include "tst_journaladdress.moc"
