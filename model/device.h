#ifndef DEVICE_H
#define DEVICE_H

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "parametr.h"
#include "parametrgroup.h"

// One modem model of the description file; owns its parameters and groups.
class Device : public QObject
{
    Q_OBJECT
public:
    Device(QObject *parent, QString id, QString name, int baseOffset, int vid, int pid, QString chip);
    ~Device() override;

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    QString chip() const { return m_chip; }
    int baseOffset() const { return m_baseOffset; }
    int vid() const { return m_vid; }
    int pid() const { return m_pid; }
    QString revision() const { return m_revision; }
    QString helpUrl() const { return m_helpUrl; }
    void setHelpUrl(const QString &url) { m_helpUrl = url; }

    QString ident(bool withId) const;
    static QString makeIdent(int vid, int pid, const QString &suffix);
    QString displayName() const;
    bool hasId(const QString &text) const { return m_id == text; }
    // The first model of the list with this id, or null.
    static Device *findById(const QList<Device *> &devices, const QString &id);

    QList<Parametr *> parametrs() const { return m_parametrs; }
    Parametr *addParametr(QString name, int offset, int len, QString value, QString description,
                          QString toolTip, int toolTipDuration, bool readOnly);

    // Every parameter's present value becomes its stored one: nothing is changed after.
    void markStored();
    int changedCount() const { return m_changedCount; }
    QList<Parametr *> changedParametrs() const;

    // Every writable parameter whose present value breaks its rules, as "tab › group › name: reason", in
    // page order (tabs by their number, groups and parameters in file order), then those on no tab; empty
    // when all are valid. Read-only values are left out: the technician cannot mend them, a write skips them.
    QStringList invalidFields() const;
    int invalidCount() const { return m_invalidCount; }

    QMap<QString, QList<ParametrGroup *>> tabs() const { return m_tabs; }
    void setTabGroups(const QString &tabKey, const QList<ParametrGroup *> &groups);
    void setTabHelp(const QString &tabKey, const QString &text);
    QString tabHelp(const QString &title) const { return m_tabHelp.value(title); }

    // Row of the chip in the DFU target table, -1 when the chip is not there.
    int chipIndex() const { return m_chipIndex; }
    bool isChipKnown() const { return m_chipIndex >= 0; }
    int eepromMemorySize() const;
    int eepromPageSize() const;

signals:
    void changedCountChanged(int count);
    void invalidCountChanged(int count);

private:
    // Parametr tells its changed and validity flips through these, not a connection each.
    friend class Parametr;

    static QString tabTitle(const QString &tabKey);
    void countChangedState(bool changed);
    void countInvalid(int step);

    QString m_chip;
    QString m_id;
    QString m_name;
    QString m_helpUrl;
    int m_baseOffset;
    int m_vid;
    int m_pid;
    QString m_revision;
    QMap<QString, QList<ParametrGroup *>> m_tabs;
    QMap<QString, QString> m_tabHelp;
    QList<Parametr *> m_parametrs;
    int m_chipIndex = -1;
    // Kept running: a page of thousands of parameters must not be counted on every keystroke.
    int m_changedCount = 0;
    // Writable parameters whose value breaks its rules, kept running the same way.
    int m_invalidCount = 0;
    // Set while markStored() clears them all: the count is told once at the end.
    bool m_storing = false;
};

#endif // DEVICE_H
