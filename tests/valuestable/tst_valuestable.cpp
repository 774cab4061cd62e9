/*
 * Tests how a table of parameter values is read from CSV, matched to a device model, looked up by
 * key, written into a modem's parameters and told apart by digests, and how exported rows are
 * appended to a file. The device descriptions are read once, before the tests, and every table
 * passes through a file in one temporary folder. A ValuesTable is used in a fixed order, read,
 * then bind, then findRow and apply, because a row can be found by its key only after bind has
 * chosen the key column. FleetTable goes the other way: it writes rows made from parameters, and a
 * ValuesTable reads them back.
 */
#include <QtTest>
#include <QTemporaryDir>

#include "files/csvtable.h"
#include "files/fleettable.h"
#include "files/valuestable.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/testmodel.h"

using Rows = QList<QStringList>;

namespace {

// Names as the device description spells them. The column titles in the test tables repeat them
// exactly, since bind matches columns to parameters by name.
const QString Serial = QStringLiteral("Серийный номер");
const QString Apn = QStringLiteral("Точка доступа (APN)");
const QString Port = QStringLiteral("Порт");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly empties an existing file, so a table left by an earlier test row is replaced
    // whole. Comparing the count with the size turns a partial write into a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened from passing for an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Gathers the data rows in file order, without the header, so that a whole table compares in one
// QCOMPARE and row 0 is the first row below the header.
Rows rowsOf(const ValuesTable &table)
{
    Rows rows;
    for (int i = 0; i < table.rowCount(); ++i)
        rows.append(table.row(i));
    return rows;
}

} // namespace

class tst_ValuesTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void read_data();
    void read();
    void bind_data();
    void bind();
    void findRowAndApply();
    void writtenCellsReadBack();
    void batchId_data();
    void batchId();
    void fleetTableAppends();
    void fleetTableKeepsAnotherFile();

private:
    // The table in a file of the test's folder, read; false when it cannot be written.
    bool load(ValuesTable *table, const QByteArray &csv, QString *error);

    // Shared by all the tests and removed with the test object. Each load overwrites the same
    // table.csv in it, so a test must not expect that file to outlive the next load.
    QTemporaryDir dir;
    // Owns the devices that the reader appends; cleanupTestCase deletes them.
    QList<Device *> devices;
    // Points into devices and is not deleted by itself. fleetTableAppends sets values in it and
    // leaves them there, so a test that runs later must not count on the values of the
    // description.
    Device *model = nullptr;
};

void tst_ValuesTable::initTestCase()
{
    QString title;
    QString helpUrl;
    ConfigReader reader;
    // When a check in initTestCase fails, Qt Test runs none of the test functions, which is why
    // they use model and dir without checking them again.
    QVERIFY(reader.read(QStringLiteral(DEMO_DESCRIPTION), devices, title, helpUrl));
    model = Device::findById(devices, QStringLiteral("KVG100"));
    QVERIFY(model);
    QVERIFY(dir.isValid());
}

void tst_ValuesTable::cleanupTestCase()
{
    // Deletes the objects but leaves their pointers in the list, and model dangling as well, so
    // nothing may use either after this.
    qDeleteAll(devices);
}

bool tst_ValuesTable::load(ValuesTable *table, const QByteArray &csv, QString *error)
{
    // The name is fixed because read() expects it in the error text and in fileName().
    const QString path = dir.filePath(QStringLiteral("table.csv"));
    if (!writeFile(path, csv)) {
        *error = QStringLiteral("cannot write ") + path;
        return false;
    }
    // A table that cannot be parsed also ends in false, with the reason in error, so a caller sees
    // both failures in the same way.
    return table->read(path, error);
}

void tst_ValuesTable::read_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<Rows>("rows");
    // An empty error means that the table must read. Otherwise header and rows are left empty in
    // the data, as read() returns before it looks at them.
    QTest::addColumn<QString>("error");

    const QStringList serialAndPort{Serial, Port};
    QTest::newRow("comma") << QByteArray("Серийный номер,Порт\nSN-1,5000\nSN-2,5001\n") << serialAndPort
                           << Rows{{"SN-1", "5000"}, {"SN-2", "5001"}} << QString();
    // The separator has to be found, not assumed: split at its comma, this header would give
    // "Серийный номер;Интервал переподключения" and "с" instead of the two titles expected.
    QTest::newRow("semicolon, the header holding a comma")
        << QByteArray("Серийный номер;Интервал переподключения, с\nSN-1;60\n")
        << QStringList{Serial, "Интервал переподключения, с"} << Rows{{"SN-1", "60"}} << QString();
    // A quoted cell may hold the separator and run over a line end. A doubled quote stands for
    // one, and CR LF inside the cell arrives as a single \n. The last row is kept although its
    // second cell is empty, because its first is not.
    QTest::newRow("quotes: separator, doubled quote, line break")
        << QByteArray("Серийный номер,Логин\n\"SN,1\",\"a \"\"b\"\"\r\nc\"\n\"SN;2\",\"\"\n") << QStringList{Serial, "Логин"}
        << Rows{{"SN,1", "a \"b\"\nc"}, {"SN;2", ""}} << QString();
    // If the BOM stayed, it would become part of the first title, and the serial number column
    // would no longer be found by name.
    QTest::newRow("BOM and CR LF") << QByteArray("\xEF\xBB\xBFСерийный номер,Порт\r\nSN-1,5000\r\n") << serialAndPort
                                   << Rows{{"SN-1", "5000"}} << QString();
    // The header is the first line that has text, here the third of the file. A row of separators
    // alone, or of an empty quoted cell and a space, counts as blank too.
    QTest::newRow("blank lines and rows of empty cells skipped")
        << QByteArray("\n  \nСерийный номер,Порт\n\n,\n SN-1 ,5000\n\n\"\" , \n") << serialAndPort << Rows{{"SN-1", "5000"}}
        << QString();
    // The tab after SN-1 is trimmed like a space, while the quoted " a " keeps its spaces. The
    // separator at the end of the row opens a third, empty cell.
    QTest::newRow("spaces trimmed unless quoted, empty cells kept")
        << QByteArray("  Серийный номер , Логин ,Порт\n SN-1\t,\" a \",\n") << QStringList{Serial, "Логин", Port}
        << Rows{{"SN-1", " a ", ""}} << QString();
    QTest::newRow("no line break at the end") << QByteArray("Серийный номер,Порт\nSN-1,5000") << serialAndPort
                                              << Rows{{"SN-1", "5000"}} << QString();
    QTest::newRow("header only") << QByteArray("Серийный номер,Порт\n") << serialAndPort << Rows() << QString();
    QTest::newRow("quote left open") << QByteArray("Серийный номер,Порт\nSN-1,5000\nSN-2,\"50\n01\n") << QStringList()
                                     << Rows() << QStringLiteral("строка 3: кавычка не закрыта");
    QTest::newRow("text after a closing quote") << QByteArray("Серийный номер,Порт\n\"SN\"-1,5000\n") << QStringList()
                                                << Rows() << QStringLiteral("строка 2: после закрывающей кавычки");
    QTest::newRow("not UTF-8") << QByteArray("Серийный номер,Логин\nSN-1,\xCF\xF0\xE8\n") << QStringList() << Rows()
                               << QStringLiteral("строка 2: текст не в кодировке UTF-8");
    QTest::newRow("empty file") << QByteArray() << QStringList() << Rows()
                                << QStringLiteral("нет строки заголовка");
    // A line of separators alone cannot serve as the header, so this ends with the same error as
    // an empty file.
    QTest::newRow("blank lines only") << QByteArray("\n \r\n,,\n") << QStringList() << Rows()
                                      << QStringLiteral("нет строки заголовка");
}

void tst_ValuesTable::read()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, header);
    QFETCH(Rows, rows);
    QFETCH(QString, error);

    ValuesTable table;
    QString reason;
    const bool read = load(&table, csv, &reason);
    if (!error.isEmpty()) {
        QVERIFY(!read);
        // The message is the full path, a colon and the expected text. startsWith leaves room for
        // further detail after it.
        QVERIFY2(reason.startsWith(dir.filePath(QStringLiteral("table.csv: ")) + error), qPrintable(reason));
        return;
    }
    QVERIFY2(read, qPrintable(reason));
    // Only the name comes back, although the table was read by its full path.
    QCOMPARE(table.fileName(), QStringLiteral("table.csv"));
    QCOMPARE(table.header(), header);
    QCOMPARE(rowsOf(table), rows);
}

void tst_ValuesTable::bind_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("problems");
    // An empty name stands for a table without a key column; bind() then expects keyColumn() to be
    // -1.
    QTest::addColumn<QString>("keyName");

    // The key column need not come first: here it has index 1.
    QTest::newRow("fits") << QByteArray("Точка доступа (APN);Серийный номер;Порт;Интервал переподключения, с\n"
                                        "m2m;SN-1;5000;60\nm2m.b;SN-2;7000;30\n")
                          << QStringList() << Serial;
    // Two equal rows are no problem here, because without a key there is nothing that must be
    // unique.
    QTest::newRow("no key column") << QByteArray("Точка доступа (APN),Порт\nm2m,5000\nm2m,5000\n") << QStringList()
                                   << QString();
    // A column without a title is named by its place, counted from 1. The key is still found, so
    // one bad column does not stop the rest of the check.
    QTest::newRow("a column that names no parameter")
        << QByteArray("Серийный номер,Скорость,,Порт\nSN-1,9600,,5000\n")
        << QStringList{"столбец «Скорость»: у модели KVG100 нет такого параметра", "столбец 3 без названия"} << Serial;
    // Both columns are read-only parameters, and such a column is taken for the key. The first one
    // keeps that role although the second is reported.
    QTest::newRow("two key columns") << QByteArray("Серийный номер,Версия прошивки,Порт\nSN-1,1.00,5000\n")
                                     << QStringList{"два ключевых столбца, «Серийный номер» и «Версия прошивки»: "
                                                    "ключом служит один параметр только для чтения"}
                                     << Serial;
    QTest::newRow("a column twice") << QByteArray("Серийный номер,Порт,Порт\nSN-1,5000,5001\n")
                                    << QStringList{"столбец «Порт» встречается дважды"} << Serial;
    QTest::newRow("a row with another count of cells")
        << QByteArray("Серийный номер,Порт\nSN-1,5000,x\nSN-2\nSN-3,5000\n")
        << QStringList{"строка 1: ячеек 3, а столбцов в заголовке 2", "строка 2: ячеек 1, а столбцов в заголовке 2"}
        << Serial;
    // The later row is reported and points back to the first with the same key. An empty key gets
    // a problem of its own.
    QTest::newRow("a key twice, an empty key") << QByteArray("Серийный номер,Порт\nSN-1,5000\nSN-2,5000\nSN-1,5001\n,5002\n")
                                               << QStringList{"строка 3, Серийный номер: ключ «SN-1» уже есть в строке 1",
                                                              "строка 4, Серийный номер: пустое значение ключа"}
                                               << Serial;
    // Problems come row by row, and within a row in the order of the table's columns. 0 and 70000
    // fall outside 1 to 65535, the login of 22 characters exceeds 19, and the serial number of 26
    // exceeds 15. The key is checked like any other value, and the empty login of row 3 is
    // accepted.
    QTest::newRow("values that break their rules")
        << QByteArray("Серийный номер,Порт,Точка доступа (APN),\"SMS при включении (1 - да, 0 - нет)\",Логин\n"
                      "SN-1,0,m2m!,1,user\n"
                      "SN-2,70000,m2m,2,user-name-far-too-long\n"
                      "SN-3-longer-than-its-field,5000,m2m,1,\n")
        << QStringList{"строка 1, Порт: меньше 1",
                       "строка 1, Точка доступа (APN): не подходит под шаблон",
                       "строка 2, Порт: больше 65535",
                       "строка 2, SMS при включении (1 - да, 0 - нет): допустимо только 0 или 1",
                       "строка 2, Логин: длиннее 19 символов",
                       "строка 3, Серийный номер: длиннее 15 символов"}
        << Serial;
    // The secret values are "日本 pass" and "12x"; neither may show in a problem.
    QTest::newRow("secret values never quoted")
        << QByteArray("Серийный номер,Пароль,PIN-код SIM-карты,Логин\nSN-1,日本 pass,12x,日本\n")
        << QStringList{"строка 1, Пароль: символ не записывается в модем (нет в кодировке CP1251)",
                       "строка 1, PIN-код SIM-карты: не подходит под шаблон",
                       "строка 1, Логин: символ «日» не записывается в модем (нет в кодировке CP1251)"}
        << Serial;
}

void tst_ValuesTable::bind()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, problems);
    QFETCH(QString, keyName);

    ValuesTable table;
    QString error;
    // Each of these tables must read without error: bind judges only what read has already
    // accepted.
    QVERIFY2(load(&table, csv, &error), qPrintable(error));
    // The whole list is compared, so the order, the wording and the absence of further problems
    // all count.
    QCOMPARE(table.bind(model), problems);
    QCOMPARE(table.keyName(), keyName);
    QCOMPARE(table.keyColumn(), keyName.isEmpty() ? -1 : table.header().indexOf(keyName));
    // A row of another count still reads as many cells as the header has.
    for (int i = 0; i < table.rowCount(); ++i)
        QCOMPARE(table.row(i).size(), table.header().size());
}

void tst_ValuesTable::findRowAndApply()
{
    ValuesTable table;
    QString error;
    QVERIFY2(load(&table, "Точка доступа (APN),Серийный номер,Порт\nm2m.a,SN-1,5001\nm2m.b,SN-2,5002\n", &error),
             qPrintable(error));
    // Before bind there is no key column, so even a key that stands in the table is not found.
    QCOMPARE(table.findRow(QStringLiteral("SN-2")), -1);
    QCOMPARE(table.bind(model), QStringList());
    // findRow counts from 0, as row() and apply() do: SN-2 is row 1 here, though a problem text
    // would call it row 2.
    QCOMPARE(table.findRow(QStringLiteral("SN-2")), 1);
    QCOMPARE(table.findRow(QStringLiteral("SN-1")), 0);
    // Keys must match exactly. A difference in case or one trailing space gives -1, so the values
    // of a similar serial number are not picked by mistake.
    QCOMPARE(table.findRow(QStringLiteral("sn-2")), -1);
    QCOMPARE(table.findRow(QStringLiteral("SN-2 ")), -1);
    QCOMPARE(table.findRow(QStringLiteral("SN-3")), -1);

    // A model of the same description stands for the modem: the row's values, its key left alone.
    std::unique_ptr<Device> modem = makeModel(QStringLiteral("KVG100"), QString(), 10, 0x2fe4, QStringLiteral("atxmega32a4u"),
                                              {{Apn, 0, 0x28, "internet"}, {Port, 0x78, 6, "5000"},
                                               {Serial, 0x300, 0x10, "SN-7", true}, {"Логин", 0x28, 0x14, "user"}});
    // The table was bound to model but is applied to another Device, so the values have to reach
    // its parameters by name. The serial number SN-7 differs from the row's SN-2 on purpose: it
    // would change if the key were written too. Логин is not in the table and keeps its value.
    table.apply(1, modem.get());
    QCOMPARE(findParametr(modem.get(), Apn)->value(), QStringLiteral("m2m.b"));
    QCOMPARE(findParametr(modem.get(), Port)->value(), QStringLiteral("5002"));
    QCOMPARE(findParametr(modem.get(), Serial)->value(), QStringLiteral("SN-7"));
    QCOMPARE(findParametr(modem.get(), QStringLiteral("Логин"))->value(), QStringLiteral("user"));

    // Without a key column every column is a value, read-only parameters still left alone.
    ValuesTable plain;
    // The row ends with a separator, so its Логин cell is empty, not absent.
    QVERIFY2(load(&plain, "Порт,Логин\n6000,\n", &error), qPrintable(error));
    QCOMPARE(plain.bind(model), QStringList());
    // Порт can be written, so it does not become the key, and its value finds no row.
    QCOMPARE(plain.findRow(QStringLiteral("6000")), -1);
    plain.apply(0, modem.get());
    QCOMPARE(findParametr(modem.get(), Port)->value(), QStringLiteral("6000"));
    // An empty cell is a value like any other: it clears the parameter instead of leaving "user"
    // in place.
    QCOMPARE(findParametr(modem.get(), QStringLiteral("Логин"))->value(), QString());
}

void tst_ValuesTable::writtenCellsReadBack()
{
    // Each cell but the first is a case that could be lost on the way: nothing at all, either
    // separator, quotes, a line break, spaces at the edges, and a lone quote.
    const QStringList cells{QStringLiteral("plain"), QString(), QStringLiteral("a,b"), QStringLiteral("a;b"),
                            QStringLiteral("say \"hi\""), QStringLiteral("two\nlines"), QStringLiteral(" padded "),
                            QStringLiteral("\"")};
    QCOMPARE(CsvTable::escape(QStringLiteral("plain")), QStringLiteral("plain"));
    QCOMPARE(CsvTable::escape(QStringLiteral("say \"hi\"")), QStringLiteral("\"say \"\"hi\"\"\""));
    // No separator is passed to escape, and a semicolon still gets quotes, so it cannot be taken
    // for a separator later.
    QCOMPARE(CsvTable::escape(QStringLiteral("a;b")), QStringLiteral("\"a;b\""));
    QCOMPARE(CsvTable::escape(QStringLiteral(" padded ")), QStringLiteral("\" padded \""));
    // A space inside a cell needs no quotes; only spaces at its edges would be trimmed by the
    // reader.
    QCOMPARE(CsvTable::joinRow({QStringLiteral("a"), QStringLiteral("b c")}), QStringLiteral("a,b c\r\n"));
    QCOMPARE(CsvTable::joinRow({QStringLiteral("a"), QStringLiteral("b")}, CsvTable::Semicolon),
             QStringLiteral("a;b\r\n"));

    // Whichever the separator, the reader gives back every cell as it was.
    for (const QLatin1Char separator : {CsvTable::Comma, CsvTable::Semicolon}) {
        // The same row is written twice so that the cells are read once as the header and once as
        // data.
        const QByteArray text = CsvTable::joinRow(cells, separator).toUtf8() + CsvTable::joinRow(cells, separator).toUtf8();
        ValuesTable table;
        QString error;
        QVERIFY2(load(&table, text, &error), qPrintable(error));
        QCOMPARE(table.header(), cells);
        QCOMPARE(rowsOf(table), Rows{cells});
        // The reader was not told the separator. It has to find it although the quoted cells of
        // the header hold both a comma and a semicolon.
        QCOMPARE(table.separator(), QChar(separator));
    }
}

void tst_ValuesTable::batchId_data()
{
    QTest::addColumn<QByteArray>("other");
    QTest::addColumn<bool>("same");
    // The places (0: the header, n: row n) whose digests differ, of those both tables have.
    QTest::addColumn<QList<int>>("changed");

    // The rows a modem gets decide; how the file spells them does not.
    QTest::newRow("same bytes") << QByteArray("APN;Port\nm2m;1001\niot;1002\n") << true << QList<int>();
    QTest::newRow("other separator, quotes, blank line, BOM")
        << QByteArray("\xEF\xBB\xBF" "APN,Port\r\n\r\n\"m2m\",1001\r\niot , 1002\r\n") << true << QList<int>();
    // Only the Port of the second row differs, so the digests of the header and of row 1 stay
    // equal and place 2 alone is listed.
    QTest::newRow("a cell changed") << QByteArray("APN;Port\nm2m;1001\niot;1003\n") << false << QList<int>{2};
    // The places that both tables have are alike, so changed is empty, yet the batch is another
    // one because a row is gone.
    QTest::newRow("a row less") << QByteArray("APN;Port\nm2m;1001\n") << false << QList<int>();
    // Order counts: each row keeps its content but stands at another place, so both places differ.
    QTest::newRow("rows swapped") << QByteArray("APN;Port\niot;1002\nm2m;1001\n") << false << QList<int>{1, 2};
    // The digest has to respect where cells end: "m2m;1001" followed by an empty cell is not m2m
    // followed by 1001.
    QTest::newRow("a separator moved into a cell") << QByteArray("APN;Port\n\"m2m;1001\";\niot;1002\n") << false
                                                   << QList<int>{1};
    QTest::newRow("a column renamed") << QByteArray("APN;Порт\nm2m;1001\niot;1002\n") << false << QList<int>{0};
}

void tst_ValuesTable::batchId()
{
    QFETCH(QByteArray, other);
    QFETCH(bool, same);
    QFETCH(QList<int>, changed);
    ValuesTable first;
    ValuesTable second;
    QString error;
    // Neither table is bound. The id and the digests need only read, so these titles do not have
    // to name parameters.
    QVERIFY2(load(&first, QByteArray("APN;Port\nm2m;1001\niot;1002\n"), &error), qPrintable(error));
    // The same file name for both: only the content tells batches apart.
    QVERIFY2(load(&second, other, &error), qPrintable(error));
    QCOMPARE(first.batchId().size(), 64);
    QCOMPARE(first.batchId() == second.batchId(), same);

    const QStringList before = first.rowDigests();
    const QStringList after = second.rowDigests();
    // The header has a digest too, at place 0, so two rows give three digests.
    QCOMPARE(before.size(), first.rowCount() + 1);
    QCOMPARE(after.size(), second.rowCount() + 1);
    QList<int> differ;
    // Only the common places are compared. For the table with a row less these are 0 and 1, and
    // the missing row shows in batchId alone.
    for (int place = 0; place < qMin(before.size(), after.size()); ++place) {
        if (before.at(place) != after.at(place))
            differ << place;
    }
    QCOMPARE(differ, changed);
}

void tst_ValuesTable::fleetTableAppends()
{
    const QList<Parametr *> parametrs = model->parametrs();
    const QStringList header = FleetTable::header(parametrs);
    QCOMPARE(header.mid(0, 5), (QStringList{"Время", "Место", "Модель", Serial, "Версия прошивки"}));
    // Time, place and model come before one column for each parameter, hence three more than there
    // are parameters.
    QCOMPARE(header.size(), parametrs.size() + 3);
    QCOMPARE(header.at(5), Apn);

    const auto setValue = [this](const QString &name, const QString &value) { findParametr(model, name)->setValue(value); };
    setValue(Serial, QStringLiteral("SN-0001"));
    // The comma forces quotes in the file, so reading it back also tests that the row was escaped.
    setValue(Apn, QStringLiteral("m2m,a"));
    setValue(QStringLiteral("Пароль"), QStringLiteral("s3cret"));
    setValue(QStringLiteral("PIN-код SIM-карты"), QString());
    const QDateTime time(QDate(2024, 5, 17), QTime(9, 30, 5));
    // The last argument decides about secrets: false puts *** in place of a value, true writes it
    // as it is.
    const QStringList hidden = FleetTable::row(time, QStringLiteral("usb:001:004"), model->id(), parametrs, false);
    QCOMPARE(hidden.mid(0, 6),
             (QStringList{"2024-05-17T09:30:05", "usb:001:004", "KVG100", "SN-0001", "1.00", "m2m,a"}));
    const int password = header.indexOf(QStringLiteral("Пароль"));
    const int pin = header.indexOf(QStringLiteral("PIN-код SIM-карты"));
    QCOMPARE(hidden.at(password), QStringLiteral("***"));
    // An empty secret stays empty: there is nothing to hide.
    QCOMPARE(hidden.at(pin), QString());
    const QStringList shown = FleetTable::row(time, QStringLiteral("usb:001:005"), model->id(), parametrs, true);
    QCOMPARE(shown.at(password), QStringLiteral("s3cret"));

    // A new file gets the BOM and the header with the first row; later rows go below.
    const QString path = dir.filePath(QStringLiteral("fleet.csv"));
    // The first open must find no file, as the checks below expect an empty header and a BOM
    // written by the first append.
    QFile::remove(path);
    FleetTable fleet;
    QString error;
    QVERIFY2(fleet.open(path, &error), qPrintable(error));
    QCOMPARE(fleet.fileHeader(), QStringList());
    QVERIFY2(fleet.append(header, hidden, &error), qPrintable(error));
    QVERIFY(contents(path).startsWith(CsvTable::Bom + "Время,Место,Модель,Серийный номер,"));
    QVERIFY2(fleet.append(header, shown, &error), qPrintable(error));
    // Opened again, as the next run of the export does.
    FleetTable again;
    QVERIFY2(again.open(path, &error), qPrintable(error));
    // The header now comes from the file itself, which is what lets append compare it with the
    // header it is given.
    QCOMPARE(again.fileHeader(), header);
    QVERIFY2(again.append(header, hidden, &error), qPrintable(error));

    ValuesTable table;
    QVERIFY2(table.read(path, &error), qPrintable(error));
    QCOMPARE(table.header(), header);
    // Three appends through two objects give three rows. A header written again would show up here
    // as one more row.
    QCOMPARE(rowsOf(table), (Rows{hidden, shown, hidden}));
    // A BOM belongs at the start only; one written by the second object would end up inside a
    // cell.
    QCOMPARE(contents(path).count(CsvTable::Bom), 1);

    // Another model's header: nothing is written, and it is no failure of the file.
    const QByteArray before = contents(path);
    std::unique_ptr<Device> other = makeModel(QStringLiteral("X1"), QString(), 8, 0x2fe4, QStringLiteral("atxmega32a4u"),
                                              {{Serial, 0, 0x10, "SN", true}, {"Адрес", 0x10, 0x10, "a"}});
    const QStringList otherHeader = FleetTable::header(other->parametrs());
    QVERIFY(!again.append(otherHeader, FleetTable::row(time, QString(), QStringLiteral("X1"), other->parametrs(), false),
                          &error));
    // A false with an empty error tells the caller that the headers differ; the unchanged bytes
    // below show that the refusal comes before any write.
    QCOMPARE(error, QString());
    QCOMPARE(contents(path), before);
}

void tst_ValuesTable::fleetTableKeepsAnotherFile()
{
    // Saved again from a spreadsheet: semicolons, no BOM and no line break at the end.
    std::unique_ptr<Device> small = makeModel(QStringLiteral("X1"), QString(), 8, 0x2fe4, QStringLiteral("atxmega32a4u"),
                                              {{"Адрес", 0x10, 0x10, "a"}, {Serial, 0, 0x10, "SN-9", true}});
    const QStringList header = FleetTable::header(small->parametrs());
    // The serial number is second in the list of parameters but comes before Адрес here, as
    // read-only parameters go ahead of the others.
    QCOMPARE(header, (QStringList{"Время", "Место", "Модель", Serial, "Адрес"}));
    const QString path = dir.filePath(QStringLiteral("saved.csv"));
    // The cell "a, b" holds a comma without quotes, which is right only while the separator is a
    // semicolon.
    QVERIFY(writeFile(path, "Время;Место;Модель;Серийный номер;Адрес\r\n2024-01-01T00:00:00;usb:001:002;X1;SN-1;a, b"));
    FleetTable fleet;
    QString error;
    QVERIFY2(fleet.open(path, &error), qPrintable(error));
    QCOMPARE(fleet.fileHeader(), header);
    const QStringList row = FleetTable::row(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), QStringLiteral("usb:001:003"),
                                            QStringLiteral("X1"), small->parametrs(), false);
    QVERIFY2(fleet.append(header, row, &error), qPrintable(error));
    // The old bytes stay as they were. The unfinished last line gets its CR LF first, or the new
    // row would run on from "a, b". The new row takes the file's semicolon, and no BOM is added.
    QCOMPARE(contents(path), QByteArray("Время;Место;Модель;Серийный номер;Адрес\r\n2024-01-01T00:00:00;usb:001:002;X1;SN-1;a, b"
                                        "\r\n2024-01-02T03:04:05;usb:001:003;X1;SN-9;a\r\n"));

    // A file that is no UTF-8 text is not appended to.
    const QString odd = dir.filePath(QStringLiteral("odd.csv"));
    QVERIFY(writeFile(odd, "\xC2\xF0\xE5\xEC\xFF\n"));
    // The same object had a good file open before; opening this one must still fail, with the line
    // named in the error.
    QVERIFY(!fleet.open(odd, &error));
    QVERIFY2(error.contains(QStringLiteral("строка 1: текст не в кодировке UTF-8")), qPrintable(error));
}

// The moc output is included after this because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_MAIN(tst_ValuesTable)
#include "tst_valuestable.moc"
