/*
 * Offers a group's name and parameter list as Qt properties, so both can be read through the
 * meta-object and followed by their change signals. The list holds bare pointers, so the
 * parameters must live as long as the group is used.
 */
#ifndef PARAMETRGROUP_H
#define PARAMETRGROUP_H

#include <QList>
#include <QObject>
#include <QString>

#include "parametr.h"

// A named group of parameters shown together; refers to parameters its model owns.
class ParametrGroup : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("Version", "0.0.1")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QList<Parametr *> parameters READ parameters NOTIFY parametersChanged)
public:
    explicit ParametrGroup(QString name, QObject *parent = nullptr);
    ~ParametrGroup() override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString sysname() const { return m_sysname; }
    void setSysname(const QString &sysname) { m_sysname = sysname; }
    QList<Parametr *> parameters() const { return m_parameters; }
    // Appends at the end without looking for duplicates: a parameter added twice is listed twice.
    void addParametr(Parametr *parametr);

signals:
    void nameChanged(QString name);
    void parametersChanged();

private:
    QString m_name;
    QString m_sysname;
    QList<Parametr *> m_parameters;
};

#endif // PARAMETRGROUP_H
