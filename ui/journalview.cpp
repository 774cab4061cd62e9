/*
 * Searches the journal by text, dates, model, host and result, lists the entries found, opens one
 * in a dialog and exports them as a table. Every filter change leads to refresh(), which runs the
 * query and replaces both the stored entries and the rows of the list. Row n of the list stands
 * for element n of the stored entries; showDetails() relies on that, and exportShown() writes the
 * stored entries rather than the visible cells. The journal is opened by the first refresh() after
 * construction or after a change of address.
 */
#include "journalview.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "files/journalquery.h"
#include "ui/messagebox.h"
#include "ui/tableexport.h"

namespace {

// How far back the list starts until the operator picks other days.
const int DefaultDays = 30;
// Passed to the query as its limit; when more entries match, the count label asks for a narrower
// search.
const int ShownAtMost = 500;

} // namespace

JournalView::JournalView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *filters = new QHBoxLayout;
    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName(QStringLiteral("journalSearch"));
    searchEdit->setPlaceholderText(tr("Значение ключа или серийный номер"));
    searchEdit->setClearButtonEnabled(true);
    fromEdit = new QDateEdit(QDate::currentDate().addDays(-DefaultDays), this);
    toEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit *edit : {fromEdit, toEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    modelBox = new QComboBox(this);
    hostBox = new QComboBox(this);
    resultBox = new QComboBox(this);
    // The first item of each box carries an empty string as its data, which refresh() passes on as
    // the filter value when nothing narrower is chosen.
    for (QComboBox *box : {modelBox, hostBox, resultBox})
        box->addItem(tr("все"), QString());
    modelBox->setToolTip(tr("Модель"));
    hostBox->setToolTip(tr("Станция (компьютер)"));
    resultBox->setToolTip(tr("Итог"));
    // The results are a fixed set, so they are filled in here; models and hosts are collected from
    // the entries found, by addChoices().
    for (const char *result : {JournalResult::Written, JournalResult::Failed, JournalResult::Refused,
                               JournalResult::Started, JournalResult::Interrupted, JournalResult::Conflict})
        resultBox->addItem(QString::fromUtf8(result), QString::fromUtf8(result));
    auto *exportButton = new QPushButton(tr("Экспорт…"), this);
    exportButton->setToolTip(tr("Сохранить показанные записи в таблицу CSV"));
    filters->addWidget(searchEdit, 3);
    filters->addWidget(new QLabel(tr("с"), this));
    filters->addWidget(fromEdit);
    filters->addWidget(new QLabel(tr("по"), this));
    filters->addWidget(toEdit);
    filters->addWidget(modelBox, 1);
    filters->addWidget(hostBox, 1);
    filters->addWidget(resultBox, 1);
    filters->addWidget(exportButton);
    layout->addLayout(filters);
    countLabel = new QLabel(this);
    layout->addWidget(countLabel);
    list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    // Lets the view measure one row instead of all of them, which matters with hundreds of
    // entries.
    list->setUniformRowHeights(true);
    list->setHeaderLabels(listColumns());
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    layout->addWidget(list, 1);

    connect(searchEdit, &QLineEdit::textChanged, this, &JournalView::refresh);
    for (QDateEdit *edit : {fromEdit, toEdit})
        connect(edit, &QDateEdit::dateChanged, this, &JournalView::refresh);
    // activated fires only when the user chooses an item, so the choices that refresh() adds to
    // the boxes cannot start another search.
    for (QComboBox *box : {modelBox, hostBox, resultBox})
        connect(box, QOverload<int>::of(&QComboBox::activated), this, &JournalView::refresh);
    connect(list, &QTreeWidget::itemActivated, this, &JournalView::showDetails);
    // Enter in the search field opens the entry found first.
    connect(searchEdit, &QLineEdit::returnPressed, this, [this] {
        // refresh() makes the first row current; if the user has since moved to another row, that
        // one opens. An empty list has no current item.
        if (QTreeWidgetItem *item = list->currentItem())
            showDetails(item);
    });
    connect(exportButton, &QPushButton::clicked, this, &JournalView::exportShown);
}

JournalView::~JournalView() = default;

// The order must match the cells that refresh() builds for each row.
QStringList JournalView::listColumns()
{
    return {tr("Время"), tr("Итог"), tr("Значение ключа"), tr("Модель"), tr("Станция"), tr("Гнездо"), tr("Место"),
            tr("Причина")};
}

// Names and cells are paired by position, so a column added here needs its value at the same place
// in exportCells(). showDetails() walks both lists by the same index.
QStringList JournalView::exportColumns()
{
    return {tr("Время"), tr("Итог"), tr("Значение ключа"), tr("Модем"), tr("Модель"), tr("Станция"),
            tr("Пользователь"), tr("Источник"), tr("Гнездо"), tr("Место"), tr("Таблица"), tr("Строка таблицы"),
            tr("Записанные значения"), tr("Причина"), tr("Конфликт"), tr("Резервная копия")};
}

// The result goes out plain, without the conflict note that resultText() adds in the list, because
// the conflict has a column of its own. A row number of zero or less becomes an empty cell.
QStringList JournalView::exportCells(const JournalEntry &entry)
{
    return {JournalQuery::localTime(entry.time), entry.result, entry.key, entry.modem, entry.model, entry.host,
            entry.user, entry.source, socketText(entry), entry.place, entry.table,
            entry.row > 0 ? QString::number(entry.row) : QString(), entry.changes, entry.error, entry.conflict,
            entry.backup};
}

// Name "A" with port "1-2" gives "A (1-2)". Without a name the port stands alone, and without a
// port the result is empty even if there is a name.
QString JournalView::socketText(const JournalEntry &entry)
{
    // As the station's tiles name a socket: its name, and its port path beside it.
    return entry.portName.isEmpty() || entry.port.isEmpty() ? entry.port
                                                             : tr("%1 (%2)").arg(entry.portName, entry.port);
}

// An entry that has a conflict note but another result shows both, the conflict word in brackets;
// one whose result is already the conflict is not marked twice.
QString JournalView::resultText(const JournalEntry &entry)
{
    // The earlier entry of a conflict keeps its result; the note beside it says the row went elsewhere too.
    return entry.conflict.isEmpty() || entry.result == QString::fromUtf8(JournalResult::Conflict)
            ? entry.result
            : tr("%1 (%2)").arg(entry.result, QString::fromUtf8(JournalResult::Conflict));
}

void JournalView::setAddress(const QString &newAddress)
{
    // The same address keeps the open journal. Before a journal exists the address is stored in
    // any case.
    if (journal && newAddress == address)
        return;
    address = newAddress;
    // Only drops the old journal: the rows on screen stay until the next refresh() opens the new
    // address.
    journal.reset();
}

void JournalView::focusSearch()
{
    searchEdit->setFocus();
    searchEdit->selectAll();
}

void JournalView::refresh()
{
    if (!journal)
        journal.reset(new Journal(address));
    JournalFilter filter;
    filter.text = searchEdit->text();
    filter.from = fromEdit->date();
    filter.to = toEdit->date();
    filter.model = modelBox->currentData().toString();
    filter.host = hostBox->currentData().toString();
    filter.result = resultBox->currentData().toString();
    filter.limit = ShownAtMost;
    // Times the query and the filling of the list together, for the log line at the end.
    QElapsedTimer took;
    took.start();
    bool more = false;
    QString error;
    // The entries are replaced and the list is cleared straight after, even on failure, so that no
    // old row is left pointing at an entry that is gone.
    shown = JournalQuery::find(journal.data(), filter, &more, &error);
    list->clear();
    if (!error.isEmpty()) {
        countLabel->setText(tr("Журнал не прочитан: %1").arg(error));
        qWarning().noquote() << QStringLiteral("Журнал не прочитан:") << error;
        return;
    }
    QList<QTreeWidgetItem *> items;
    for (const JournalEntry &entry : qAsConst(shown)) {
        // Two cells have a fallback: an entry without a key shows its modem, and one without an
        // error shows its conflict note.
        const QStringList cells{JournalQuery::localTime(entry.time), resultText(entry),
                                entry.key.isEmpty() ? entry.modem : entry.key, entry.model, entry.host,
                                socketText(entry), entry.place, entry.error.isEmpty() ? entry.conflict : entry.error};
        items.append(new QTreeWidgetItem(cells));
    }
    // Added in one call, so the view takes in all the rows at once instead of one by one.
    list->addTopLevelItems(items);
    if (!items.isEmpty())
        list->setCurrentItem(items.first());
    // The choices only grow: a search narrowed to one model finds only that model, yet the others
    // seen earlier remain available.
    addChoices(modelBox, JournalQuery::models(shown));
    addChoices(hostBox, JournalQuery::hosts(shown));
    countLabel->setText(more ? tr("Показаны последние %1 записей; уточните поиск.").arg(shown.size())
                             : tr("Найдено записей: %1").arg(shown.size()));
    // The search text is filled in last, because a "%1" typed by the operator would be taken for a
    // placeholder by any arg() after it.
    qInfo().noquote() << QStringLiteral("Журнал: найдено %1%2 за %3 мс, поиск «%4»")
                                 .arg(shown.size())
                                 .arg(more ? QStringLiteral("+") : QString())
                                 .arg(took.elapsed())
                                 .arg(filter.text);
}

void JournalView::addChoices(QComboBox *box, const QStringList &values)
{
    for (const QString &value : values) {
        // findData() gives -1 for a value not yet in the box, so repeated searches add no
        // duplicates and the current choice stays put.
        if (box->findData(value) < 0)
            box->addItem(value, value);
    }
}

void JournalView::showDetails(QTreeWidgetItem *item)
{
    // The row's position is the index into the stored entries; an item that is not a top-level row
    // gives -1 and is ignored.
    const int at = list->indexOfTopLevelItem(item);
    if (at < 0 || at >= shown.size())
        return;
    const JournalEntry &entry = shown.at(at);
    const QStringList names = exportColumns();
    const QStringList cells = exportCells(entry);
    // The later entry of a conflict has the note as its reason already.
    const int conflictColumn = names.indexOf(tr("Конфликт"));
    QString text;
    // Empty cells are left out, and a value of several lines starts on a line of its own below its
    // name. The two-argument arg() replaces both places in one pass, so a "%2" inside a value
    // stays as it is.
    for (int i = 0; i < names.size(); ++i) {
        if (!cells.at(i).isEmpty() && !(i == conflictColumn && cells.at(i) == entry.error))
            text += QStringLiteral("%1: %2\n").arg(names.at(i), cells.at(i).contains(QLatin1Char('\n'))
                                                                         ? QLatin1Char('\n') + cells.at(i)
                                                                         : cells.at(i));
    }
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Запись журнала %1").arg(entry.id));
    auto *layout = new QVBoxLayout(&dialog);
    auto *view = new QPlainTextEdit(text, &dialog);
    view->setReadOnly(true);
    layout->addWidget(view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // The Close button has the reject role, so it emits rejected and not accepted.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(600, 400);
    // simplified() turns the line breaks into blanks, which keeps the entry on one line of the
    // log.
    qInfo().noquote() << QStringLiteral("Запись журнала:") << text.simplified();
    // Runs its own event loop; the text was built beforehand, so the dialog does not depend on the
    // stored entries while it is open.
    dialog.exec();
}

void JournalView::exportShown()
{
    // The suggested name writes the time without a colon, which Windows does not allow in file
    // names.
    const QString path = TableExport::askPath(
            this, tr("Экспорт журнала"),
            tr("журнал-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hhmm"))));
    if (path.isEmpty())
        return;
    // Built from the stored entries, so the table has the columns the list leaves out, such as
    // user and backup, and holds no more entries than the last search returned.
    QList<QStringList> rows;
    for (const JournalEntry &entry : qAsConst(shown))
        rows.append(exportCells(entry));
    QString error;
    // A failure is shown with its path and reason and ends here, so the log line below is written
    // only for a saved table.
    if (!TableExport::save(path, exportColumns(), rows, &error)) {
        execMessageBox(tr("Экспорт журнала: Ошибочная ситуация"), tr("Не удалось сохранить %1: %2").arg(path, error),
                       QMessageBox::Warning);
        return;
    }
    qInfo().noquote() << QStringLiteral("Журнал сохранён:") << rows.size() << path;
}
