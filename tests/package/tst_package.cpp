/*
 * Packs the program once with CPack and then inspects the result without installing it.
 * initTestCase() has to succeed first: it leaves the package's path, a map of the listed paths to
 * their modes and an extracted copy of the files, which the later tests just read. Some look at
 * the listing or the control data, others check and start files from the extracted tree, and the
 * last hands the package to lintian. Tools whose standard output is enough go through run(); the
 * launcher and lintian have processes of their own, for a changed environment or another time
 * limit.
 */
#include <QtTest>

// The Debian package as CPack builds it: its files, its dependencies and lintian's verdict.
class tst_Package : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void files_data();
    void files();
    void onlyUnderUsr();
    void dependencies_data();
    void dependencies();
    void desktopEntry_data();
    void desktopEntry();
    void launcherStartsTheStation();
    void lintianFindsNoError();

private:
    // Runs a program to its end; its standard output, or a failure with everything it said.
    static bool run(const QString &program, const QStringList &arguments, QByteArray *output);

    // Holds the package and the extracted tree, and removes both when the test object is
    // destroyed; deb and tree are paths inside it.
    QTemporaryDir work;
    QString deb;
    QString tree;  // the package's files, extracted
    QMap<QString, QString> modes;  // path in the package -> its mode as dpkg-deb lists it
};

// Returns false when the program does not start, takes longer than two minutes, crashes or ends
// with a non-zero code. The output is replaced on every run that ends normally, even with a
// non-zero code, so callers can share one array. Error output is shown for a non-zero code and
// dropped otherwise.
bool tst_Package::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() also returns false for a program that could not be started. The exit
    // status is checked before the exit code, which means nothing after a crash.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        qWarning() << program << "did not end";
        return false;
    }
    *output = process.readAllStandardOutput();
    if (process.exitCode() != 0) {
        qWarning().noquote() << program << "ended with" << process.exitCode() << '\n'
                             << output->constData() << process.readAllStandardError().constData();
        return false;
    }
    return true;
}

void tst_Package::initTestCase()
{
    QVERIFY(work.isValid());
    QByteArray output;
    // The SD_ macros have to be string literals, since they are joined with the file name at
    // compile time. The -B option sends the package to the temporary directory instead of the
    // build tree.
    QVERIFY(run(QStringLiteral(SD_CPACK), {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                           QStringLiteral(SD_BINDIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                                           work.path()}, &output));
    const QStringList debs = QDir(work.path()).entryList({QStringLiteral("setupdevice_*.deb")}, QDir::Files);
    // Makes first() below valid and rejects a build that splits the files over several packages
    // matching the pattern.
    QCOMPARE(debs.size(), 1);
    deb = work.filePath(debs.first());

    QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb}, &output));
    // A listed line holds mode, owner, size, day, time and path, padded with spaces that
    // simplified() reduces to one each. The path is thus field 5 and the mode field 0: a line
    // ending in ./usr/bin/setupdevice is stored under that path with "-rwxr-xr-x". The empty piece
    // after the last newline has too few fields and is skipped.
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6)
            modes.insert(QString::fromUtf8(fields.at(5)), QString::fromLatin1(fields.at(0)));
    }
    tree = work.filePath(QStringLiteral("tree"));
    QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), deb, tree}, &output));
}

void tst_Package::files_data()
{
    // Paths carry the leading "./" of dpkg-deb's listing, because they are looked up as keys of
    // modes without any conversion.
    QTest::addColumn<QString>("path");
    // The whole mode string is compared, including the first character for the file type, so a
    // symbolic link in place of a regular file fails too.
    QTest::addColumn<QString>("mode");

    QTest::newRow("launcher") << "./usr/bin/setupdevice" << "-rwxr-xr-x";
    QTest::newRow("program") << "./usr/lib/setupdevice/setupdevice" << "-rwxr-xr-x";
    QTest::newRow("flashing tool by the name the program runs") << "./usr/lib/setupdevice/setupdevice.dll"
                                                               << "-rwxr-xr-x";
    QTest::newRow("description file") << "./usr/share/setupdevice/setupdevice.xml" << "-rw-r--r--";
    QTest::newRow("help pages") << "./usr/share/setupdevice/help/index.html" << "-rw-r--r--";
    QTest::newRow("menu entry") << "./usr/share/applications/setupdevice.desktop" << "-rw-r--r--";
    QTest::newRow("icon") << "./usr/share/icons/hicolor/64x64/apps/setupdevice.png" << "-rw-r--r--";
    QTest::newRow("udev rules") << "./usr/lib/udev/rules.d/70-setupdevice.rules" << "-rw-r--r--";
    QTest::newRow("manual page") << "./usr/share/man/man1/setupdevice.1.gz" << "-rw-r--r--";
    QTest::newRow("companion on the PATH") << "./usr/bin/setupdevice-tool" << "-rwxr-xr-x";
    QTest::newRow("companion") << "./usr/lib/setupdevice/setupdevice-tool" << "-rwxr-xr-x";
    QTest::newRow("companion's manual page") << "./usr/share/man/man1/setupdevice-tool.1.gz" << "-rw-r--r--";
    QTest::newRow("station on the PATH") << "./usr/bin/setupdevice-station" << "-rwxr-xr-x";
    QTest::newRow("station") << "./usr/lib/setupdevice/setupdevice-station" << "-rwxr-xr-x";
    QTest::newRow("station's menu entry") << "./usr/share/applications/setupdevice-station.desktop" << "-rw-r--r--";
    QTest::newRow("station's manual page") << "./usr/share/man/man1/setupdevice-station.1.gz" << "-rw-r--r--";
    QTest::newRow("copyright") << "./usr/share/doc/setupdevice/copyright" << "-rw-r--r--";
}

void tst_Package::files()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    // Checked on its own because value() gives an empty string for an unknown path. The message
    // lists every path in the package, which shows a file that merely moved.
    QVERIFY2(modes.contains(path), qPrintable(QStringList(modes.keys()).join(QLatin1Char('\n'))));
    QCOMPARE(modes.value(path), mode);
}

void tst_Package::onlyUnderUsr()
{
    // Without this an empty listing would pass, as the loop would have nothing to check.
    QVERIFY(!modes.isEmpty());
    // Directories are listed as well, with a slash at the end, so "./usr/" itself passes while
    // "./etc/" would fail.
    for (auto it = modes.cbegin(); it != modes.cend(); ++it)
        QVERIFY2(it.key().startsWith(QLatin1String("./usr/")), qPrintable(it.key()));
}

void tst_Package::dependencies_data()
{
    // These are exact package names; a longer name that merely begins the same way does not count.
    QTest::addColumn<QString>("package");

    QTest::newRow("Qt widgets") << "libqt5widgets5";
    QTest::newRow("libusb") << "libusb-1.0-0";
    QTest::newRow("avrdude") << "avrdude";
    QTest::newRow("dfu-programmer") << "dfu-programmer";
    QTest::newRow("Qt's Russian texts") << "qttranslations5-l10n";
}

void tst_Package::dependencies()
{
    QFETCH(QString, package);
    QByteArray depends;
    QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, QStringLiteral("Depends")}, &depends));
    QStringList names;  // every alternative, without its version
    // Splits at commas and at the bars between alternatives, then cuts each item at its bracket:
    // "a (>= 1), b | c" gives a, b and c. A package therefore passes even when it is just one of
    // several alternatives.
    for (const QString &item : QString::fromUtf8(depends).split(QRegularExpression(QStringLiteral("[,|]"))))
        names << item.section(QLatin1Char('('), 0, 0).trimmed();
    QVERIFY2(names.contains(package), depends.constData());
}

void tst_Package::desktopEntry_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("exec");

    QTest::newRow("the program") << "setupdevice.desktop" << "setupdevice";
    QTest::newRow("the station") << "setupdevice-station.desktop" << "setupdevice-station";
}

void tst_Package::desktopEntry()
{
    QFETCH(QString, file);
    QFETCH(QString, exec);
    QByteArray output;
    const QString entry = tree + QStringLiteral("/usr/share/applications/") + file;
    QVERIFY(run(QStringLiteral("desktop-file-validate"), {entry}, &output));
    // The validator can print remarks and still end with 0, so its standard output has to be empty
    // as well.
    QVERIFY2(output.trimmed().isEmpty(), output.constData());

    QSettings desktop(entry, QSettings::IniFormat);
    // Needed before the first value is read: Qt 5 takes INI text as Latin-1 otherwise, which would
    // garble the Russian name.
    desktop.setIniCodec("UTF-8");
    desktop.beginGroup(QStringLiteral("Desktop Entry"));
    // QSettings reads an unquoted comma as a list separator, and a list of several items converts
    // to an empty string, so a name containing a comma would fail here.
    QVERIFY(!desktop.value(QStringLiteral("Name")).toString().isEmpty());
    QVERIFY(!desktop.value(QStringLiteral("Name[ru]")).toString().isEmpty());
    QCOMPARE(desktop.value(QStringLiteral("Terminal")).toString(), QStringLiteral("false"));
    // The menu starts the launcher on the PATH and shows the icon the package brings.
    QCOMPARE(desktop.value(QStringLiteral("Exec")).toString(), exec);
    QVERIFY(QFileInfo(tree + QStringLiteral("/usr/bin/") + exec).isExecutable());
    // Icon has to be a bare name without folder or extension, because both are added here.
    QVERIFY(QFileInfo::exists(tree + QStringLiteral("/usr/share/icons/hicolor/64x64/apps/")
                              + desktop.value(QStringLiteral("Icon")).toString() + QStringLiteral(".png")));
}

// The launcher installed under the station's name runs the station, in the workspace it prepares.
void tst_Package::launcherStartsTheStation()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Redirects the user's data folder, so the run leaves the real one alone and its log can be
    // looked for in a known place.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    launcher.setProcessEnvironment(environment);
    // Starts the extracted copy, not an installed one, so the launcher has to find the station
    // relative to itself. With --help the station prints its text and ends without waiting for
    // anyone.
    launcher.start(tree + QStringLiteral("/usr/bin/setupdevice-station"), {QStringLiteral("--help")});
    QVERIFY(launcher.waitForFinished(60000));
    const QString help = QString::fromUtf8(launcher.readAllStandardOutput());
    QVERIFY2(launcher.exitCode() == 0 && help.contains(QStringLiteral("Станция записи модемов")),
             qPrintable(help + QString::fromUtf8(launcher.readAllStandardError())));
    // The log file shows that the launcher or the station created the workspace under the
    // redirected folder, even for a mere --help.
    QVERIFY(QFileInfo::exists(home.filePath(QStringLiteral("setupdevice/log/setupdevice-station.log"))));
}

void tst_Package::lintianFindsNoError()
{
    QProcess lintian;
    // Lifting the display limit makes the report show every occurrence of a tag, not just the
    // first few.
    lintian.start(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"),
                                              QStringLiteral("--no-tag-display-limit"), deb});
    QVERIFY(lintian.waitForFinished(180000));
    const QString report = QString::fromUtf8(lintian.readAllStandardOutput());
    // Warnings are shown, not failed on; lintian ends with 2 on an error and 1 when it fails itself.
    if (!report.trimmed().isEmpty())
        qInfo().noquote() << report;
    // The report is joined with the error output, which is where the reason would be if lintian
    // itself broke down.
    QVERIFY2(lintian.exitStatus() == QProcess::NormalExit && lintian.exitCode() == 0,
             qPrintable(report + QString::fromUtf8(lintian.readAllStandardError())));
}

QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
