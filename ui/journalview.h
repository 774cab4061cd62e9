#ifndef JOURNALVIEW_H
#define JOURNALVIEW_H

#include <QList>
#include <QScopedPointer>
#include <QWidget>

#include "files/journal.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The journal in use, searched as an operator looks for one modem: by its key value or serial, within days,
// of a model, a station and a result; newest first. A row opens the whole entry.
class JournalView : public QWidget
{
    Q_OBJECT
public:
    explicit JournalView(QWidget *parent = nullptr);
    ~JournalView() override;

    // The journal at address (empty: journal.sqlite in the working directory); read at the next refresh.
    void setAddress(const QString &address);
    // Puts the cursor in the search field.
    void focusSearch();
    // Reads the journal again with the filters shown.
    void refresh();
    // Saves the entries shown, asking where.
    void exportShown();

    // The columns of the list and of an export.
    static QStringList listColumns();
    static QStringList exportColumns();
    static QStringList exportCells(const JournalEntry &entry);
    // The hub socket of an entry, its name first when it has one.
    static QString socketText(const JournalEntry &entry);
    // The result as the list shows it: a conflict noted beside a result that kept its own.
    static QString resultText(const JournalEntry &entry);

private:
    void showDetails(QTreeWidgetItem *item);
    void addChoices(QComboBox *box, const QStringList &values);

    QString address;
    QScopedPointer<Journal> journal;
    QLineEdit *searchEdit;
    QDateEdit *fromEdit;
    QDateEdit *toEdit;
    QComboBox *modelBox;
    QComboBox *hostBox;
    QComboBox *resultBox;
    QLabel *countLabel;
    QTreeWidget *list;
    QList<JournalEntry> shown;
};

#endif // JOURNALVIEW_H
