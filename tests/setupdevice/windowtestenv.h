#ifndef WINDOWTESTENV_H
#define WINDOWTESTENV_H

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include "app/appbasename.h"
#include "app/settings.h"

// A fresh working directory holding config/<appBaseName>.xml from a fixture of tests/data and,
// when given, a settings file; the shared settings object re-reads it.
class WindowTestDir
{
public:
    explicit WindowTestDir(const QString &fixture, const QVariantMap &settings = QVariantMap())
    {
        QDir::setCurrent(m_dir.path());
        QDir().mkdir(QStringLiteral("config"));
        QFile::copy(QStringLiteral(SD_TESTDATA "/") + fixture,
                    QStringLiteral("config/") + appBaseName + QStringLiteral(".xml"));
        if (!settings.isEmpty()) {
            QSettings ini(Settings::fileName(), QSettings::IniFormat);
            for (auto it = settings.cbegin(); it != settings.cend(); ++it)
                ini.setValue(it.key(), it.value());
        }
        Settings::instance()->readSettings();
    }
    ~WindowTestDir() { QDir::setCurrent(QDir::tempPath()); }

    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }
    static QVariant setting(const QString &key)
    {
        return QSettings(Settings::fileName(), QSettings::IniFormat).value(key);
    }

private:
    QTemporaryDir m_dir;
};

// Answers an open file dialog with a file, as a user typing its name would.
inline void chooseFile(QFileDialog *dialog, const QString &path)
{
    // selectFile() leaves a focused name editor alone, so type into it directly.
    dialog->setDirectory(QFileInfo(path).absolutePath());
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(path).fileName());
    QMetaObject::invokeMethod(dialog, "accept");
}

// What a modal message box showed.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasParent = false;
};

// While it lives, answers every modal widget that opens: message boxes are recorded and
// closed; anything else goes to the handler (or is rejected when there is none).
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(QWidget *)> handler = nullptr)
        : m_handler(std::move(handler))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    QList<ShownBox> boxes;
    int others = 0;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxes.append({ box->windowTitle(), box->text(), box->icon(), box->parentWidget() != nullptr });
            box->done(QMessageBox::Ok);
            return;
        }
        ++others;
        if (m_handler)
            m_handler(modal);
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    }

    std::function<void(QWidget *)> m_handler;
    QTimer m_timer;
};

#endif // WINDOWTESTENV_H
