#ifndef WINDOWTESTDIR_H
#define WINDOWTESTDIR_H

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

// A fresh working directory holding config/<appBaseName>.xml from a fixture of tests/data and,
// when given, a settings file; the shared settings object re-reads it.
class WindowTestDir
{
public:
    explicit WindowTestDir(const QString &fixture, const QVariantMap &settings = QVariantMap());
    ~WindowTestDir();

    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }
    // What the settings file now holds under key.
    static QVariant setting(const QString &key);

private:
    Q_DISABLE_COPY(WindowTestDir)

    QTemporaryDir m_dir;
};

#endif // WINDOWTESTDIR_H
