/*
 * Calls the message handler directly and compares what it writes to log/logtest.log, decoded from
 * CP1251, with what it sends to standard error. Qt Test runs the slots in the order they are
 * declared, and all but the last share one process, one temporary folder and one read offset. The
 * order therefore counts: the first messages go out with no log directory, then the directory is
 * made and the next message brings the banner. The last slot needs a program's first message again
 * and again, so each of its rows starts a child process in a folder of its own.
 */
#include <QtTest>

#include <cstdio>
#include <unistd.h>

#include "files/appbasename.h"
#include "app/messagehandler.h"
#include "tests/support/childrun.h"

namespace {

// The pattern brings a capture group of its own, so wherever it is inserted the groups after it
// move up by one.
const QString timePattern = QStringLiteral("(\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3})");

// Sends what the process writes to its standard error stream into a file while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        // A temporary file has no descriptor until it is opened.
        file.open();
        // Text still held in the stdio buffer must go to the old stream, or it would turn up in
        // the capture.
        fflush(stderr);
        // dup2() closes the descriptor it replaces, so this copy is the only way back to the
        // original stream.
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    // A failed check returns from the test early; the destructor then gives the error stream back.
    // After take() it does nothing.
    ~StderrCapture() { restore(); }

    // Ends the capture and returns its text. The writes moved the file offset, which the
    // duplicated descriptors share, so reading has to start again from 0.
    QString take()
    {
        restore();
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        // The flush must come while the descriptor still leads to the file, or the last text would
        // miss the capture.
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    QTemporaryFile file;
    // -1 means that the stream is not diverted; restore() relies on it to run only once.
    int saved = -1;
};

} // namespace

class tst_Log : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingDirectoryWritesNothing();
    void firstMessageWritesBanner();
    void line_data();
    void line();
    void debugStreamEscapesComeBack();
    void threadsLogWholeLines();
    void fullLogMovedAsideAtStart_data();
    void fullLogMovedAsideAtStart();

private:
    void log(QtMsgType type, const QString &msg) { messageHandler(type, QMessageLogContext(), msg); }
    QString readNew();

    QTemporaryDir dir;
    // Counted in bytes of the file, not in decoded characters.
    qint64 readUpTo = 0;
};

void tst_Log::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    appBaseName = QStringLiteral("logtest");
    // As before start-up sets the locale codec: the file is CP1251 all the same.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

// The log text written since the last call, decoded from CP1251.
QString tst_Log::readNew()
{
    // The path is relative, so it depends on initTestCase() having changed the current directory.
    // With no file the result is a null string and the offset stays.
    QFile file(QStringLiteral("log/logtest.log"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    file.seek(readUpTo);
    const QByteArray bytes = file.readAll();
    readUpTo += bytes.size();
    return QTextCodec::codecForName("CP1251")->toUnicode(bytes);
}

void tst_Log::missingDirectoryWritesNothing()
{
    StderrCapture err;
    log(QtDebugMsg, QStringLiteral("lost"));
    log(QtWarningMsg, QStringLiteral("lost too"));
    // With no place for the file, the error stream stays silent too, and the check below shows
    // that the directory is not created.
    QCOMPARE(err.take(), QString());
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void tst_Log::firstMessageWritesBanner()
{
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("log")));
    const QDateTime before = QDateTime::currentDateTime();
    StderrCapture err;
    log(QtDebugMsg, QStringLiteral("abc"));
    const QString stderrText = err.take();

    const QString text = readNew();
    // The one argument fills both %1 marks, giving two time groups. \z is strict about the end,
    // where $ would let an extra newline pass.
    const QRegularExpression block(QStringLiteral("\\A\n\nСтарт приложения в %1\n\\[I\\] %1 - abc\n\\z").arg(timePattern));
    const QRegularExpressionMatch match = block.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    // Banner and line must carry the same time to the millisecond.
    QCOMPARE(match.captured(1), match.captured(2));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("dd-MM-yyyy hh:mm:ss:zzz"));
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());
    // Only the line, not the banner, goes to the error stream.
    QCOMPARE(stderrText, QStringLiteral("[I] %1 - abc\n").arg(match.captured(2)));
}

void tst_Log::line_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QString>("stderrText");

    QTest::newRow("debug") << int(QtDebugMsg) << "abc" << "I" << "abc" << "abc";
    QTest::newRow("warning") << int(QtWarningMsg) << "abc" << "E" << "abc" << "abc";
    QTest::newRow("critical") << int(QtCriticalMsg) << "abc" << "!" << "abc" << "abc";
    QTest::newRow("info") << int(QtInfoMsg) << "abc" << "I" << "abc" << "abc";
    QTest::newRow("cyrillic") << int(QtDebugMsg) << "Связь есть" << "I" << "Связь есть" << "Связь есть";
    // The check mark has no CP1251 code, so the file gets a question mark while the error stream
    // keeps the character.
    QTest::newRow("not in cp1251") << int(QtDebugMsg) << "ok ✓" << "I" << "ok ?" << "ok ✓";
    QTest::newRow("escape") << int(QtDebugMsg) << "\"\\u0410\"" << "I" << "\"А\"" << "\"А\"";
    QTest::newRow("every occurrence") << int(QtDebugMsg) << "\\u0410x\\u0410\\u0042" << "I" << "АxАB" << "АxАB";
    QTest::newRow("short escape stays") << int(QtDebugMsg) << "end \\u41" << "I" << "end \\u41" << "end \\u41";
    QTest::newRow("no hex digits removed") << int(QtDebugMsg) << "a\\uzzzzb" << "I" << "ab" << "ab";
    QTest::newRow("place markers kept") << int(QtDebugMsg) << "%1 %2 %3 100%" << "I" << "%1 %2 %3 100%"
                                        << "%1 %2 %3 100%";
}

void tst_Log::line()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, letter);
    QFETCH(QString, fileText);
    QFETCH(QString, stderrText);

    // Skips whatever the earlier rows and slots wrote.
    readNew();
    StderrCapture err;
    log(QtMsgType(type), message);
    const QString errLine = err.take();

    // %3 stays open here and the message goes in last, on its own, so that a message holding %1 or
    // %2 is not filled in again.
    const QString format = QStringLiteral("\\A\\[%1\\] %2 - %3\n\\z").arg(QRegularExpression::escape(letter), timePattern);
    const QString fileLine = readNew();
    QVERIFY2(QRegularExpression(format.arg(QRegularExpression::escape(fileText))).match(fileLine).hasMatch(),
             qPrintable(fileLine));
    QVERIFY2(QRegularExpression(format.arg(QRegularExpression::escape(stderrText))).match(errLine).hasMatch(),
             qPrintable(errLine));
}

void tst_Log::debugStreamEscapesComeBack()
{
    readNew();
    const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
    {
        StderrCapture err;
        qDebug() << "Таб:" << QStringLiteral("a\x01z") << QStringLiteral("Связь");
    }
    qInstallMessageHandler(previous);
    const QRegularExpression line(QStringLiteral("\\A\\[I\\] %1 - Таб: \"a\x01z\" \"Связь\"\n\\z").arg(timePattern));
    const QString text = readNew();
    QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
}

void tst_Log::threadsLogWholeLines()
{
    const int threadCount = 8;
    const int perThread = 400;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("log")));
    readNew();
    QString errText;
    {
        StderrCapture err;
        QList<QThread *> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.append(QThread::create([this, t] {
                for (int i = 0; i < perThread; ++i)
                    log(i % 5 ? QtDebugMsg : QtWarningMsg, QStringLiteral("поток %1 строка %2 %3").arg(t).arg(i)
                                                               .arg(QString(i % 40, QLatin1Char('x'))));
            }));
        }
        for (QThread *thread : qAsConst(threads))
            thread->start();
        for (QThread *thread : qAsConst(threads)) {
            QVERIFY(thread->wait(120000));
            delete thread;
        }
        errText = err.take();
    }
    // Group 1 is the time, 2 the thread, 3 the message number and 4 the run of x, whose length
    // must be the number modulo 40: message 85 ends in 5 of them. A torn or mixed line breaks
    // this.
    const QRegularExpression line(QStringLiteral("\\A\\[[IE]\\] %1 - поток (\\d+) строка (\\d+) (x*)\\z").arg(timePattern));
    for (const QString &text : {readNew(), errText}) {
        QVERIFY(!text.contains(QChar(0)));
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threadCount * perThread);
        // 8 threads of 400 messages make 3200 different pairs, so a lost or doubled line shows in
        // the size of the set.
        QSet<QString> seen;
        for (const QString &each : lines) {
            const QRegularExpressionMatch match = line.match(each);
            QVERIFY2(match.hasMatch(), qPrintable(each));
            QCOMPARE(match.captured(4).size(), match.captured(3).toInt() % 40);
            seen.insert(match.captured(2) + QLatin1Char(' ') + match.captured(3));
        }
        QCOMPARE(seen.size(), threadCount * perThread);
    }
}

void tst_Log::fullLogMovedAsideAtStart_data()
{
    QTest::addColumn<qint64>("size");  // of the log left by earlier runs
    QTest::addColumn<bool>("olderCopy");  // a .log.1 is there already
    QTest::addColumn<bool>("movedAside");

    QTest::newRow("just over the limit") << logSizeLimit + 1 << false << true;
    QTest::newRow("at the limit") << logSizeLimit << false << false;
    QTest::newRow("under the limit") << qint64(1000) << false << false;
    QTest::newRow("older copy replaced") << logSizeLimit + 1 << true << true;
    QTest::newRow("older copy kept while under") << qint64(1000) << true << false;
}

void tst_Log::fullLogMovedAsideAtStart()
{
    QFETCH(qint64, size);
    QFETCH(bool, olderCopy);
    QFETCH(bool, movedAside);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("log")));
    const QString logPath = work.filePath(QStringLiteral("log/logtest.log"));
    const QString olderPath = logPath + QStringLiteral(".1");
    // The 12 bytes of text are padded with x to the wanted size; 1000 takes 988 of them.
    const QByteArray earlier = QByteArray("earlier run\n").leftJustified(int(size), 'x');
    const QByteArray older("older run\n");
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(logPath, earlier));
    if (olderCopy)
        QVERIFY(write(olderPath, older));

    // The working directory decides which log the child finds, as the log path is relative.
    const ChildRun run = runChild(QStringLiteral(SD_LOGRUN), {QStringLiteral("started")}, QByteArray(),
                                  QProcessEnvironment::systemEnvironment(), work.path());
    QCOMPARE(run.exitCode, 0);

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    // The run's block: its banner and its line, after the earlier runs' text when the log was kept.
    const QByteArray kept = movedAside ? QByteArray() : earlier;
    // For a moved log the kept part is empty, so the new file must hold the run's block and
    // nothing before it.
    QVERIFY(bytes.startsWith(kept));
    const QString block = QTextCodec::codecForName("CP1251")->toUnicode(bytes.mid(kept.size()));
    const QRegularExpression pattern(QStringLiteral("\\A\n\nСтарт приложения в %1\n\\[I\\] %1 - started\n\\z").arg(timePattern));
    QVERIFY2(pattern.match(block).hasMatch(), qPrintable(block.left(200)));

    QFile moved(olderPath);
    // The copy exists if it was just made or was there before; its content below tells the two
    // apart.
    QCOMPARE(moved.exists(), movedAside || olderCopy);
    if (moved.exists()) {
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QVERIFY(moved.readAll() == (movedAside ? earlier : older));
    }
}

QTEST_GUILESS_MAIN(tst_Log)
#include "tst_log.moc"
