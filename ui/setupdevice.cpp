#include "setupdevice.h"
#include "ui_setupdevice.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include "app/appbasename.h"
#include "chocetemplate.h"
#include "devicepage.h"
#include "model/configreader.h"
#include "model/device.h"
#include "makehelpurl.h"
#include "messagebox.h"
#include "files/parametrfile.h"
#include "app/settings.h"

namespace {
// Two idents that no model can have: they lack the vendor:product; form.
const char *const testIdents[] = { "test-modem-ident-1", "test-modem-ident-2" };

// Longest reason the notification label shows for a modem it did not take.
const int RefusalLength = 120;

const char CloseDeviceQuestion[] = "Изменения не записаны в модем. Закрыть без записи?";
const char CloseTemplateQuestion[] = "Изменения шаблона не сохранены в файл. Закрыть без сохранения?";
const char SwitchDeviceQuestion[] = "Изменения не записаны в модем. Переключить режим без записи?";
const char SwitchTemplateQuestion[] = "Изменения шаблона не сохранены в файл. Переключить режим без сохранения?";
const char ReplaceTemplateQuestion[] = "Изменения шаблона не сохранены в файл. Открыть другой шаблон без сохранения?";
const char StatusSeparator[] = " · ";

// The file and the system's reason, under the fixed text of a failed open or save.
QString fileFailureDetails(const QString &path, const QString &reason)
{
    return QCoreApplication::translate("SetupDevice", "\n\nФайл: %1\nПричина: %2").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason);
}

QString timeNow()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// Parameter names may carry rich text; the status line is plain.
QString plainName(const QString &name)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    return QString(name).remove(tags).simplified();
}

// Where file names tell letter case apart, a name differing only in case is another file.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
const Qt::CaseSensitivity fileNameCase = Qt::CaseInsensitive;
#else
const Qt::CaseSensitivity fileNameCase = Qt::CaseSensitive;
#endif
}

SetupDevice::SetupDevice(QWidget *parent)
    : QDialog(parent)
{
    configRead = readConfig();
    if (!configRead)
        return;

    ui.reset(new Ui::SetupDevice);
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/setup-icon.png")));

    connect(ui->readDeviceButton, &QToolButton::clicked, this, &SetupDevice::readDeviceConfig);
    connect(ui->writeDeviceButton, &QToolButton::clicked, this, &SetupDevice::writeDeviceConfig);
    connect(ui->readFromButton, &QToolButton::clicked, this, &SetupDevice::openFile);
    connect(ui->writeToButton, &QToolButton::clicked, this, &SetupDevice::saveFile);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &SetupDevice::tab_switched);

    lastDir = QDir::homePath();
    if (Settings::instance()->isSaveState()) {
        const QString folder = QSettings(Settings::fileName(), QSettings::IniFormat).value(SettingsKey::LastFolder).toString();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            lastDir = folder;
    }
    usualLabelText = ui->label->text();

    // Shortcuts, named in the tool tips; writing a modem takes two modifiers, so it is never hit by accident.
    const struct {
        QAbstractButton *button;
        QKeySequence keys;
        QString text;
    } shortcuts[] = {
        {ui->writeDeviceButton, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), tr("Записать параметры в модем")},
        {ui->readDeviceButton, QKeySequence(Qt::Key_F5), tr("Прочитать параметры из модема")},
        {ui->readFromButton, QKeySequence(QKeySequence::Open), tr("Открыть файл параметров")},
        {ui->writeToButton, QKeySequence(QKeySequence::Save), tr("Сохранить параметры в файл")},
    };
    for (const auto &shortcut : shortcuts) {
        shortcut.button->setShortcut(shortcut.keys);
        shortcut.button->setToolTip(
                QStringLiteral("%1 (%2)").arg(shortcut.text, shortcut.keys.toString(QKeySequence::NativeText)));
    }
    // Read by the eye or the mouse: neither takes the keyboard on its way round with Tab.
    ui->helpBrowser->setFocusPolicy(Qt::ClickFocus);
    ui->statusLine->setFocusPolicy(Qt::ClickFocus);
    // Many tabs scroll in their bar instead of widening the window.
    ui->tabWidget->setUsesScrollButtons(true);

    statusTimer = new QTimer(this);
    statusTimer->setSingleShot(true);
    statusTimer->setInterval(0);
    connect(statusTimer, &QTimer::timeout, this, &SetupDevice::updateStatusLine);

    currentDevice = nullptr;
    ui->settingsButton->hide();
    ui->helpButton->setVisible(!helpUrl.isEmpty());

    // Every close ends the program: there is no tray to hide in.
    quitFlag = true;
    setTrayIconActions();

    restoreState();
    refreshGUI();
    updateStatusLine();
}

SetupDevice::~SetupDevice()
{
    while (!m_devices.isEmpty())
        delete m_devices.takeFirst();
}

bool SetupDevice::readConfig()
{
    ConfigReader reader;
    return reader.read(QStringLiteral("./config/") + appBaseName + QStringLiteral(".xml"),
                       m_devices, title, helpUrl);
}

// ---------------------------------------------------------------- window shell

void SetupDevice::refreshGUI()
{
    if (!ui)
        return;
    Settings *settings = Settings::instance();
    const bool templateMode = settings->isTemplateMode();

    enum State { NoModelOff, NoModelOn, TemplateState, DeviceState, Unsupported };
    State state;
    if (!currentDevice)
        state = templateMode ? NoModelOn : NoModelOff;
    else if (templateMode)
        state = TemplateState;
    else
        state = currentDevice->isChipKnown() ? DeviceState : Unsupported;

    ui->topLine->setVisible(state != NoModelOff && state != Unsupported);
    ui->configDevice->setVisible(state == TemplateState || state == DeviceState);
    ui->readDeviceButton->setVisible(state == DeviceState);
    ui->writeDeviceButton->setVisible(state == DeviceState);
    ui->readFromButton->setVisible(state != NoModelOff && state != Unsupported);
    ui->writeToButton->setVisible(state == TemplateState || state == DeviceState);
    ui->makeTemplateButton->setVisible(state == NoModelOn || state == TemplateState);
    ui->label->setVisible(state == NoModelOff || state == NoModelOn || state == Unsupported);
    ui->setupDeviceButton->setEnabled(state != DeviceState);
    ui->settupTemplateButton->setEnabled(state != DeviceState);
    ui->helpButton->setVisible(currentDevice ? !currentDevice->helpUrl().isEmpty() : !helpUrl.isEmpty());
    ui->settingsButton->hide();

    ui->confirmOP->setChecked(settings->isConfirmOP());
    ui->saveState->setChecked(settings->isSaveState());
    // An exclusive radio button cannot be unchecked directly: check its partner instead.
    if (settings->isTemplateMode())
        ui->settupTemplateButton->setChecked(true);
    else
        ui->setupDeviceButton->setChecked(true);
}

void SetupDevice::readDeviceConfig()
{
    emit readDevice();
}

void SetupDevice::writeDeviceConfig()
{
    if (refuseInvalid(tr("Запись в модем невозможна")))
        return;
    emit writeDevice();
}

bool SetupDevice::refuseInvalid(const QString &what)
{
    if (!currentDevice || currentDevice->invalidCount() == 0)
        return false;
    const QStringList fields = currentDevice->invalidFields();
    const QString text = tr("%1: значения этих полей не годятся, исправьте их:\n\n%2\n\nНичего не записано.")
                                 .arg(what, fields.join(QLatin1Char('\n')));
    warn(text);
    return true;
}

void SetupDevice::warn(const QString &text)
{
    // The log keeps what the technician was told, for whoever looks into it later.
    qWarning().noquote() << QStringLiteral("Предупреждение:") << text.simplified();
    errorMessageBox(text, QMessageBox::Warning);
}

void SetupDevice::on_confirmOP_toggled(bool checked)
{
    Settings::instance()->setConfirmOP(checked);
}

void SetupDevice::on_saveState_toggled(bool checked)
{
    Settings::instance()->setSaveState(checked);
}

void SetupDevice::on_settingsButton_clicked()
{
    Settings *settings = Settings::instance();
    const bool locked = currentDevice && !settings->isTemplateMode();
    settings->lockTemplateMode(locked);
    if (settings->exec() != QDialog::Accepted)
        return;
    if (!settings->isTemplateMode() && !locked)
        disconnectDevice();
    refreshGUI();
}

void SetupDevice::saveState()
{
    if (!Settings::instance()->isSaveState()) {
        // The journal is the line's, not the window's state: it outlives a close that keeps nothing.
        const QString journal = Settings::storedJournal();
        QFile::remove(Settings::fileName());
        if (!journal.isEmpty())
            QSettings(Settings::fileName(), QSettings::IniFormat).setValue(SettingsKey::Journal, journal);
        return;
    }
    if (!ui)
        return;
    QSettings settings(Settings::fileName(), QSettings::IniFormat);
    settings.setValue(SettingsKey::SplitterSizes, ui->mainSplitter->saveState());
    settings.setValue(SettingsKey::Geometry, geometry());
    settings.setValue(SettingsKey::LastFolder, lastFolder());
}

void SetupDevice::restoreState()
{
    if (!ui)
        return;
    Settings *settings = Settings::instance();

    if (settings->isTemplateMode() && !currentDevice) {
        QString id;
        {
            QSettings file(Settings::fileName(), QSettings::IniFormat);
            id = file.value(SettingsKey::TemplateId).toString();
        }
        qDebug() << "Created template device: " << id;
        if (Device *device = Device::findById(m_devices, id)) {
            qDebug() << "Found templated device: " << device->id();
            connectDevice(device->ident(true));
            createDeviceGUI(device->id());
        }
    }

    if (settings->isSaveState()) {
        QSettings file(Settings::fileName(), QSettings::IniFormat);
        const QVariant splitter = file.value(SettingsKey::SplitterSizes);
        if (splitter.isValid())
            ui->mainSplitter->restoreState(splitter.toByteArray());
        setGeometry(file.value(SettingsKey::Geometry, DefaultWindowGeometry).toRect());
        // A geometry kept on a larger screen may not fit this one.
        fitToScreen();
    }
}

void SetupDevice::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the focused button, as Space does; a push button handles it itself.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget())) {
            button->animateClick();
            return;
        }
    }
    if (event->key() == Qt::Key_Escape) {
        quitFlag = true;
        close();
        return;
    }
    // Neither Escape-as-reject nor Enter-for-default of the dialog base.
    event->ignore();
}

void SetupDevice::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
}

void SetupDevice::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitToScreen();
}

void SetupDevice::fitToScreen()
{
    const QScreen *shownOn = screen();
    if (!shownOn)
        return;
    const QRect available = shownOn->availableGeometry();
    // The frame is known once the window is shown; before that it is taken as none.
    const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const QRect room = available.marginsRemoved(frame);
    QRect fitted = geometry();
    fitted.setSize(fitted.size().boundedTo(room.size()));
    fitted.moveLeft(qBound(room.left(), fitted.left(), room.right() - fitted.width() + 1));
    fitted.moveTop(qBound(room.top(), fitted.top(), room.bottom() - fitted.height() + 1));
    if (fitted != geometry())
        setGeometry(fitted);
}

void SetupDevice::orderBottomRow()
{
    QWidget *last = nullptr;
    for (QWidget *field : ui->tabWidget->findChildren<QLineEdit *>())
        last = field;
    if (!last)
        return;
    QWidget *chain[] = {last, ui->confirmOP, ui->saveState, ui->setupDeviceButton, ui->settupTemplateButton,
                        ui->helpButton};
    for (size_t i = 1; i < sizeof chain / sizeof *chain; ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void SetupDevice::closeEvent(QCloseEvent *event)
{
    if (!confirmDiscard(tr(CloseDeviceQuestion), tr(CloseTemplateQuestion))) {
        event->ignore();
        return;
    }
    saveState();
    event->accept();
}

QString SetupDevice::lastFolder() const
{
    const QFileInfo info(lastDir);
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

bool SetupDevice::confirmDiscard(const QString &deviceQuestion, const QString &templateQuestion)
{
    if (!currentDevice || currentDevice->changedCount() == 0)
        return true;
    const QString question = Settings::instance()->isTemplateMode() ? templateQuestion : deviceQuestion;
    return askMessageBox(this, title + tr(": Подтверждение"), question);
}

void SetupDevice::changeEvent(QEvent *event)
{
    // No tray icon is shown, so a minimised window stays an ordinary minimised window.
    QDialog::changeEvent(event);
}

// ---------------------------------------------------------------- tray pieces

void SetupDevice::setTrayIconActions()
{
    auto *minimizeAction = new QAction(tr("Свернуть"), this);
    auto *restoreAction = new QAction(tr("Восстановить"), this);
    auto *quitAction = new QAction(tr("Выход"), this);
    connect(minimizeAction, &QAction::triggered, this, &SetupDevice::doHide);
    connect(restoreAction, &QAction::triggered, this, &SetupDevice::doShow);
    connect(quitAction, &QAction::triggered, this, &SetupDevice::canQuit);

    trayMenu = new QMenu(this);
    trayMenu->addAction(minimizeAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addAction(quitAction);
}

void SetupDevice::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        doShow();
}

void SetupDevice::trayActionExecute()
{
    doShow();
}

void SetupDevice::canQuit()
{
    quitFlag = true;
    close();
}

void SetupDevice::doHide()
{
    if (isVisible())
        hide();
}

void SetupDevice::doShow()
{
    if (!isVisible())
        showNormal();
}

// ---------------------------------------------------------------- device page

void SetupDevice::createDeviceGUI(QString id)
{
    if (Device *device = Device::findById(m_devices, id)) {
        pageNotRead = false;
        modemNote.clear();
        {
            const QScopedValueRollback<bool> rollback(attaching, true);
            emit readDevice();
        }
        currentDevice = device;
        disconnect(changedCountConnection);
        changedCountConnection = connect(device, &Device::changedCountChanged, statusTimer,
                                         QOverload<>::of(&QTimer::start));
    disconnect(invalidCountConnection);
    invalidCountConnection = connect(device, &Device::invalidCountChanged, statusTimer,
                                     QOverload<>::of(&QTimer::start));
        updateGUI(device);
        updateStatusLine();
        return;
    }
    if (!ui)
        return;
    ui->label->show();
    ui->configDevice->hide();
    refusalShown = false;
    ui->label->setText(QStringLiteral(
            "Подключенно неизвестное устройство.<br>Возможно вы используете устаревшую версию "
            "программного обеспечения.<br>Пожалуйста обновите ПО и повторите попытку."
            "<a href='#'>Connect ...</a>"));
}

void SetupDevice::updateGUI()
{
    updateGUI(nullptr);
}

void SetupDevice::updateGUI(Device *dev)
{
    if (!dev)
        dev = currentDevice;
    if (!dev || !ui)
        return;

    cleanup();

    const QList<QWidget *> newPages = buildDevicePages(ui->tabWidget, this, dev);
    orderBottomRow();

    // A first tab added to an empty tab bar switched before its tool tip was set.
    if (newPages.contains(ui->tabWidget->currentWidget()))
        tab_switched(ui->tabWidget->currentIndex());

    refreshGUI();
}

void SetupDevice::cleanup()
{
    if (!ui)
        return;
    for (int index = ui->tabWidget->count() - 1; index >= 0; --index) {
        QWidget *page = ui->tabWidget->widget(index);
        page->close();
        page->deleteLater();
    }
}

void SetupDevice::tab_switched(int idx)
{
    if (!ui)
        return;
    const QString key = ui->tabWidget->tabToolTip(idx);
    const QString help = currentDevice ? currentDevice->tabHelp(key) : QString();
    if (!help.isEmpty()) {
        ui->helpBrowser->setHtml(help);
        ui->helpBrowser->show();
    } else {
        ui->helpBrowser->hide();
    }
}

void SetupDevice::on_helpButton_clicked()
{
    const QString location = currentDevice ? currentDevice->helpUrl() : helpUrl;
    const QUrl url(makeHelpUrl(location), QUrl::TolerantMode);
    if (QDesktopServices::openUrl(url))
        return;
    warn(tr("Не удалось открыть справку %1.\n\nПричина: в системе нет программы, которая открывает такие "
            "страницы.\n\nУстановите веб-браузер (например, пакет firefox-esr) или откройте файл справки "
            "вручную.").arg(url.toDisplayString()));
}

// ---------------------------------------------------------------- connection flow

void SetupDevice::connectDevice(QString ident)
{
    for (Device *device : qAsConst(m_devices)) {
        if (QString::compare(device->ident(true), ident, Qt::CaseInsensitive) == 0) {
            currentDevice = device;
            emit acceptDevice(device);
            setWindowTitle(title);
            if (ui)
                ui->configDevice->setTitle(device->displayName());
            return;
        }
    }
    setWindowTitle(title + QStringLiteral(": Подключенно неизвестное устройство"));
}

void SetupDevice::disconnectDevice()
{
    setWindowTitle(title);
    currentDevice = nullptr;
    disconnect(changedCountConnection);
    disconnect(invalidCountConnection);
    modemPlace.clear();
    pageNotRead = false;
    refreshGUI();
    updateStatusLine();
}

void SetupDevice::noteModemGone()
{
    if (!currentDevice || Settings::instance()->isTemplateMode())
        return;
    // Kept beside the last operation: a write cut off by the unplug still shows its error.
    const int changed = currentDevice->changedCount();
    modemNote = changed > 0 ? tr("Модем отключён в %1; изменения (полей: %2) не записаны в модем").arg(timeNow()).arg(changed)
                            : tr("Модем отключён в %1").arg(timeNow());
    updateStatusLine();
}

void SetupDevice::showOperationFailure(ThreadUSB::Operation operation, const QString &cause, const QString &advice)
{
    const bool writing = operation == ThreadUSB::WriteOperation;
    QString what;
    if (writing) {
        what = tr("Не удалось записать параметры в модем.");
        setLastOperation(tr("Ошибка записи в %1: %2").arg(timeNow(), cause), true);
    } else {
        pageNotRead = true;
        if (attaching) {
            what = tr("Модем подключён, но прочитать его параметры не удалось.");
            updateStatusLine();
        } else {
            what = tr("Не удалось прочитать параметры из модема.");
            setLastOperation(tr("Ошибка чтения в %1: %2").arg(timeNow(), cause), true);
        }
    }
    warn(tr("%1\n\nПричина: %2\n\n%3").arg(what, cause, advice));
}

void SetupDevice::showOperationDone(ThreadUSB::Operation operation)
{
    if (operation == ThreadUSB::WriteOperation) {
        setLastOperation(tr("Записано в %1").arg(timeNow()), false);
        return;
    }
    pageNotRead = false;
    // The read that builds a page is not one the user asked for.
    if (attaching)
        updateStatusLine();
    else
        setLastOperation(tr("Прочитано в %1").arg(timeNow()), false);
}

void SetupDevice::setModemCount(int count)
{
    modemCount = count;
    updateStatusLine();
}

void SetupDevice::setModemPlace(const QString &place)
{
    modemPlace = place;
    updateStatusLine();
}

void SetupDevice::setLastOperation(const QString &text, bool failed)
{
    lastOperation = text;
    lastFailed = failed;
    updateStatusLine();
}

void SetupDevice::updateStatusLine()
{
    if (!ui)
        return;
    const bool templateMode = Settings::instance()->isTemplateMode();
    QStringList parts;
    if (currentDevice) {
        QString model = currentDevice->displayName();
        if (templateMode) {
            model = tr("Шаблон %1").arg(model);
        } else {
            for (Parametr *parametr : currentDevice->parametrs()) {
                if (parametr->isReadOnly())
                    model += QStringLiteral(", %1: %2").arg(plainName(parametr->name()), parametr->value());
            }
            if (!modemPlace.isEmpty())
                model += QStringLiteral(" [%1]").arg(modemPlace);
        }
        parts.append(model);
    } else {
        parts.append(templateMode ? tr("Шаблон не выбран") : tr("Модем не подключён"));
    }
    if (!templateMode && modemCount > 1)
        parts.append(tr("Подключено модемов: %1, на странице — только один из них").arg(modemCount));
    if (!templateMode && currentDevice && pageNotRead)
        parts.append(tr("Значения на странице не прочитаны из модема"));
    if (!templateMode && !modemNote.isEmpty())
        parts.append(modemNote);
    if (!lastOperation.isEmpty())
        parts.append(lastOperation);
    if (currentDevice && currentDevice->invalidCount() > 0) {
        const QStringList fields = currentDevice->invalidFields();
        parts.append(tr("Неверных значений: %1 (%2)").arg(fields.size()).arg(fields.first()));
    }
    if (currentDevice) {
        const int changed = currentDevice->changedCount();
        if (changed == 0)
            parts.append(tr("Изменений нет"));
        else if (templateMode)
            parts.append(tr("Изменено полей: %1 (не сохранено в файл)").arg(changed));
        else
            parts.append(tr("Изменено полей: %1 (не записано в модем)").arg(changed));
    }
    ui->statusLine->setText(parts.join(QString::fromUtf8(StatusSeparator)));
    ui->statusLine->setProperty("failed", lastFailed || (pageNotRead && currentDevice && !templateMode));
}

void SetupDevice::testConnectedDevice()
{
    const QString ident = QString::fromLatin1(testIdents[testIdentCall]);
    qDebug() << "testConnectedDevice(): " << ident;
    connectDevice(ident);
    testIdentCall = 1 - testIdentCall;
}

void SetupDevice::showRefusal(const QString &reason)
{
    if (!ui)
        return;
    if (reason.isEmpty()) {
        if (refusalShown)
            ui->label->setText(usualLabelText);
        refusalShown = false;
        return;
    }
    // The label is small: the first line of the reason, cut to a readable length.
    const QString line = reason.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    const QString shortReason = line.size() > RefusalLength ? line.left(RefusalLength - 1) + QChar(0x2026) : line;
    ui->label->setText(usualLabelText + QStringLiteral("<br><small>") + shortReason.toHtmlEscaped()
                       + QStringLiteral("</small>"));
    refusalShown = true;
}

void SetupDevice::showMessage(QString msg)
{
    execMessageBox(title + QStringLiteral(": Информация"), msg, QMessageBox::Information);
}

void SetupDevice::errorMessageBox(QString error, QMessageBox::Icon type)
{
    execMessageBox(title + (type == QMessageBox::Information ? QStringLiteral(": Информация")
                                                              : QStringLiteral(": Ошибочная ситуация")),
                   error, type);
}

void SetupDevice::errorMessageBox(QString error)
{
    errorMessageBox(error, QMessageBox::Critical);
}

// ---------------------------------------------------------------- template mode

void SetupDevice::on_settupTemplateButton_toggled(bool checked)
{
    if (!confirmDiscard(tr(SwitchDeviceQuestion), tr(SwitchTemplateQuestion))) {
        // Back to the mode the edits belong to, without running this handler again.
        const QSignalBlocker blocker(ui->settupTemplateButton);
        (checked ? ui->setupDeviceButton : ui->settupTemplateButton)->setChecked(true);
        return;
    }
    qDebug() << "on_settupTemplateButton_toggled(): " << checked;
    Settings::instance()->setTemplateMode(checked);
    if (!checked) {
        if (ui)
            ui->setupDeviceButton->setChecked(true);
        disconnectDevice();
    }
    restoreState();
    refreshGUI();
}

void SetupDevice::on_makeTemplateButton_clicked()
{
    ChoceTemplate chooser(this);
    chooser.setDevices(m_devices);
    if (chooser.exec() != QDialog::Accepted)
        return;
    if (!confirmDiscard(tr(ReplaceTemplateQuestion), tr(ReplaceTemplateQuestion)))
        return;
    disconnectDevice();
    Settings::instance()->setTemplateMode(true);
    restoreState();
    refreshGUI();
}

// ---------------------------------------------------------------- parameter files

void SetupDevice::saveFile()
{
    // The set shown when the save began: a modem may come or go while the dialog is open.
    Device *const device = currentDevice;
    if (!device || refuseInvalid(tr("Сохранение в файл невозможно")))
        return;
    // The last file only for its own model: a template of another model must not land on it with one Enter.
    const bool sameModel = lastDir.endsWith(QLatin1String(".sdp"), Qt::CaseInsensitive) && lastFileModel == device->id();
    const QString name = Settings::instance()->isTemplateMode()
            ? device->id()
            : device->displayName().replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString proposal = sameModel ? lastDir : lastFolder() + QDir::separator() + name + QStringLiteral(".sdp");
    QString chosen = QFileDialog::getSaveFileName(this, tr("Сохранение параметров в файл"), proposal,
                                                  tr("Файлы параметров (*.sdp)"));
    if (chosen.isEmpty())
        return;
    // "setA" is saved as setA.sdp, which the open dialog's filter shows again; the dialog asked about "setA" only.
    if (QFileInfo(chosen).suffix().isEmpty()) {
        chosen += QStringLiteral(".sdp");
        if (QFileInfo::exists(chosen)
            && !askMessageBox(this, title + tr(": Подтверждение"),
                              tr("Файл %1 уже существует. Заменить его?").arg(QDir::toNativeSeparators(chosen))))
            return;
    }
    if (chosen.compare(lastDir, fileNameCase) != 0)
        lastDir = chosen;
    lastFileModel = device->id();
    saveParametrFileAs(lastDir, device);
}

void SetupDevice::saveParametrFileAs(const QString &path, Device *device)
{
    if (!device)
        device = currentDevice;
    if (!device)
        return;
    QString reason;
    if (!saveParametrFile(path, device, &reason)) {
        execMessageBox(QString(), parametrFileWriteErrorText() + fileFailureDetails(path, reason), QMessageBox::Critical);
        setLastOperation(tr("Ошибка сохранения файла в %1").arg(timeNow()), true);
        return;
    }
    // A template is what its file holds; a modem's page still differs from the modem.
    if (Settings::instance()->isTemplateMode())
        device->markStored();
    setLastOperation(tr("Сохранено в файл %1 в %2").arg(QFileInfo(path).fileName(), timeNow()), false);
    if (Settings::instance()->isConfirmOP())
        errorMessageBox(parametrFileSavedText(path), QMessageBox::Information);
}

void SetupDevice::openFile()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Открытие файла параметров"), lastFolder(),
                                                        tr("Файлы параметров (*.sdp *.xml);;Все файлы (*.*)"));
    if (chosen.isEmpty())
        return;
    lastDir = chosen;
    loadParametrFile(lastDir);
}

void SetupDevice::loadParametrFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        execMessageBox(QString(), parametrFileOpenErrorText() + fileFailureDetails(path, file.errorString()),
                       QMessageBox::Critical);
        setLastOperation(tr("Ошибка открытия файла в %1").arg(timeNow()), true);
        return;
    }
    const ParametrFileData data = scanParametrFile(&file);
    file.close();
    lastFileModel = data.id;

    if (!data.isWellFormed()) {
        errorMessageBox(parametrFileFormatErrorText());
        return;
    }

    if (!currentDevice) {
        if (!Device::findById(m_devices, data.id)) {
            errorMessageBox(parametrFileNoModelErrorText(data.id));
            return;
        }
        {
            QSettings settings(Settings::fileName(), QSettings::IniFormat);
            settings.setValue(SettingsKey::TemplateId, data.id);
        }
        disconnectDevice();
        Settings::instance()->setTemplateMode(true);
        restoreState();
        refreshGUI();
        // Without a model to take them the values would go nowhere.
        if (!currentDevice) {
            errorMessageBox(parametrFileNoModelErrorText(data.id));
            return;
        }
    }

    const QString mismatch = parametrFileMismatch(data, currentDevice);
    if (!mismatch.isEmpty()) {
        errorMessageBox(mismatch);
        return;
    }

    qDebug() << "Считываю параметры из файла: " << path;
    applyParametrFile(data, currentDevice);
    if (Settings::instance()->isTemplateMode())
        currentDevice->markStored();
    setLastOperation(tr("Открыт файл %1 в %2").arg(QFileInfo(path).fileName(), timeNow()), false);
    if (Settings::instance()->isConfirmOP())
        errorMessageBox(parametrFileLoadedText(), QMessageBox::Information);
}
