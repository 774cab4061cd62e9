/*
 * Drives the main window around one device: an attached modem, a template, or the page kept after
 * a modem left with edits. connectDevice() picks the model, createDeviceGUI() reads it and builds
 * the tabs, and modemLeft() either holds the page or drops it. Reads and writes go out as signals
 * inside runOperation(), which locks the buttons meanwhile. The parts share currentDevice,
 * heldDevice and a page counter; refreshGUI() derives from the first two what is visible,
 * updateStatusLine() what is said. Without a readable configuration no form exists, so many
 * methods test ui first.
 */
#include "setupdevice.h"
#include "ui_setupdevice.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolButton>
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
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include "files/appbasename.h"
#include "chocetemplate.h"
#include "devicepage.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/modemimage.h"
#include "cmpllineedit.h"
#include "makehelpurl.h"
#include "messagebox.h"
#include "files/parametrfile.h"
#include "ui/settings.h"

namespace {
// Two idents that no model can have: they lack the vendor:product; form.
const char *const testIdents[] = { "test-modem-ident-1", "test-modem-ident-2" };

// Longest reason the notification label shows for a modem it did not take.
const int RefusalLength = 120;

// Plain UTF-8 bytes, passed to tr() only where they are used: a constant is initialised before a
// translator can be installed. confirmDiscard() takes the questions in pairs, the modem's text
// first and the template's second.
const char CloseDeviceQuestion[] = "Изменения не записаны в модем. Закрыть без записи?";
const char CloseTemplateQuestion[] = "Изменения шаблона не сохранены в файл. Закрыть без сохранения?";
const char SwitchDeviceQuestion[] = "Изменения не записаны в модем. Переключить режим без записи?";
const char SwitchTemplateQuestion[] = "Изменения шаблона не сохранены в файл. Переключить режим без сохранения?";
const char ReplaceTemplateQuestion[] = "Изменения шаблона не сохранены в файл. Открыть другой шаблон без сохранения?";
// The dot is outside ASCII, so the bytes must go through fromUtf8() before they join the parts.
const char StatusSeparator[] = " · ";
const char HeldBannerText[] = "Модем отключён — изменения не записаны";

// The file and the system's reason, under the fixed text of a failed open or save.
QString fileFailureDetails(const QString &path, const QString &reason)
{
    // One arg() call with both strings replaces the places in a single pass, so a path that itself
    // contains "%2" stays as it is.
    return QCoreApplication::translate("SetupDevice", "\n\nФайл: %1\nПричина: %2").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), reason);
}

// Local time without the date; each call reads the clock anew, so two notes on one event may
// differ by a second.
QString timeNow()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

// Parameter names may carry rich text; the status line is plain.
QString plainName(const QString &name)
{
    // A tag leaves no space behind: "Порт<sub>1</sub>" becomes "Порт1". simplified() then folds
    // line breaks and runs of spaces into single spaces. The expression is static so that it is
    // compiled once, not on every refresh of the status line.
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
    // Comes before the form: when the configuration cannot be read, the constructor stops here and
    // ui stays null.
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
    // The signal also comes when tabs are added or removed, so tab_switched() has to cope with an
    // index of -1 and with a tab that has no tool tip yet.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &SetupDevice::tab_switched);

    // Holds a folder at first and the path of a file once one was opened or saved; lastFolder()
    // tells the two apart.
    lastDir = QDir::homePath();
    if (SettingsStore::instance()->isSaveState()) {
        // A remembered folder that no longer exists is passed over, and the home directory stays.
        const QString folder = QSettings(SettingsStore::fileName(), QSettings::IniFormat).value(SettingsKey::LastFolder).toString();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            lastDir = folder;
    }
    // Taken before showRefusal() first replaces it, since the label gets its usual text back from
    // here.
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
    // A button that refreshGUI() hides or runOperation() disables does not answer its shortcut
    // either, so the keys need no check of their own.
    for (const auto &shortcut : shortcuts) {
        shortcut.button->setShortcut(shortcut.keys);
        // The tip of the read button, for example, ends in "(F5)"; the native text follows the
        // platform's own way of naming keys.
        shortcut.button->setToolTip(
                QStringLiteral("%1 (%2)").arg(shortcut.text, shortcut.keys.toString(QKeySequence::NativeText)));
    }
    // Read by the eye or the mouse: neither takes the keyboard on its way round with Tab.
    ui->helpBrowser->setFocusPolicy(Qt::ClickFocus);
    ui->statusLine->setFocusPolicy(Qt::ClickFocus);
    // Many tabs scroll in their bar instead of widening the window.
    ui->tabWidget->setUsesScrollButtons(true);

    heldBanner = new QLabel(tr(HeldBannerText), this);
    heldBanner->setObjectName(QStringLiteral("heldBanner"));
    heldBanner->setAlignment(Qt::AlignCenter);
    heldBanner->hide();
    // Inserting at the index of configDevice pushes that box down by one, so the banner sits
    // directly above the page it speaks of.
    ui->verticalLayout_5->insertWidget(ui->verticalLayout_5->indexOf(ui->configDevice), heldBanner);

    // Ctrl+Q closes as the close button does; F1 opens the help of the tab shown.
    auto *quitAction = new QAction(tr("Выход"), this);
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitAction, &QAction::triggered, this, [this] {
        quitFlag = true;
        close();
    });
    addAction(quitAction);
    auto *helpAction = new QAction(tr("Справка"), this);
    helpAction->setObjectName(QStringLiteral("tabHelpAction"));
    helpAction->setShortcut(QKeySequence(Qt::Key_F1));
    connect(helpAction, &QAction::triggered, this, &SetupDevice::openTabHelp);
    addAction(helpAction);

    // Started by every count change but due only when the event loop comes round: fifty fields
    // changed in one go restart it fifty times and update the line once.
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

    // May already build a whole template page, so the banner and the timer that page needs have to
    // be created above.
    restoreState();
    refreshGUI();
    updateStatusLine();
}

// The window owns the devices, and each pointer leaves the list before its device is deleted. The
// tab pages are child widgets that are deleted only after this body, so their clean-up must not
// reach into a device.
SetupDevice::~SetupDevice()
{
    while (!m_devices.isEmpty())
        delete m_devices.takeFirst();
}

bool SetupDevice::readConfig()
{
    ConfigReader reader;
    // The path is relative, so the file is looked for under the working directory the program was
    // started in. Besides the devices the reader fills in the title that heads the message boxes
    // and the general help location.
    return reader.read(QStringLiteral("./config/") + appBaseName + QStringLiteral(".xml"),
                       m_devices, title, helpUrl);
}

// ---------------------------------------------------------------- window shell

bool SetupDevice::modeSwitchLocked() const
{
    // Only a supported modem on the page locks the mode. With a template, a held page or an
    // unsupported chip both mode buttons stay free.
    return currentDevice && !SettingsStore::instance()->isTemplateMode() && currentDevice->isChipKnown();
}

// Derives everything visible from the mode and the two device pointers, so it can be called after
// any change. It does not build tabs; updateGUI() does that and then calls this.
void SetupDevice::refreshGUI()
{
    if (!ui)
        return;
    const SettingsStore *settings = SettingsStore::instance();
    const bool templateMode = settings->isTemplateMode();

    // NoModelOff and NoModelOn are the modem mode and the template mode without a model;
    // Unsupported is a modem whose model was found but whose chip is not known.
    enum State { NoModelOff, NoModelOn, TemplateState, DeviceState, Unsupported, HeldState };
    State state;
    // Tested first because currentDevice is null for a held page too: the next branch would show
    // the empty window in its place.
    if (!currentDevice && heldDevice && !templateMode)
        state = HeldState;
    else if (!currentDevice)
        state = templateMode ? NoModelOn : NoModelOff;
    else if (templateMode)
        state = TemplateState;
    else
        state = currentDevice->isChipKnown() ? DeviceState : Unsupported;

    // Of the four buttons for read, write, open and save, DeviceState shows all, TemplateState
    // open and save, and HeldState save alone.
    ui->topLine->setVisible(state != NoModelOff && state != Unsupported);
    ui->configDevice->setVisible(state == TemplateState || state == DeviceState || state == HeldState);
    ui->readDeviceButton->setVisible(state == DeviceState);
    ui->writeDeviceButton->setVisible(state == DeviceState);
    // A held page takes no file: its edits may only leave, as a file of their own.
    ui->readFromButton->setVisible(state != NoModelOff && state != Unsupported && state != HeldState);
    ui->writeToButton->setVisible(state == TemplateState || state == DeviceState || state == HeldState);
    ui->makeTemplateButton->setVisible(state == NoModelOn || state == TemplateState);
    ui->label->setVisible(state == NoModelOff || state == NoModelOn || state == Unsupported);
    heldBanner->setVisible(state == HeldState);
    ui->setupDeviceButton->setEnabled(!modeSwitchLocked());
    ui->settupTemplateButton->setEnabled(!modeSwitchLocked());
    // A model without help of its own hides the button even when the program has a general page;
    // on_helpButton_clicked() chooses the location by the same rule.
    ui->helpButton->setVisible(currentDevice ? !currentDevice->helpUrl().isEmpty() : !helpUrl.isEmpty());
    ui->settingsButton->hide();

    // setChecked() signals only a real change, and the toggled slots then store the value just
    // read from the store, so this cannot go round in circles.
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
    if (refuseStalePage(tr("Чтение отменено")))
        return;
    runOperation(ThreadUSB::ReadOperation, [this] { emit readDevice(); });
}

void SetupDevice::writeDeviceConfig()
{
    // The page is checked before the values: a press meant for an earlier modem should not
    // complain about the fields of the one that replaced it.
    if (refuseStalePage(tr("Запись отменена")))
        return;
    if (refuseInvalid(tr("Запись в модем невозможна")))
        return;
    runOperation(ThreadUSB::WriteOperation, [this] { emit writeDevice(); });
}

// Returns true when the command must be dropped. The numbers differ only while createDeviceGUI()
// delivers the input queued during its read: with page 5 built and 4 still recorded as shown, a
// press is refused; once shownPage is 5 as well, commands pass.
bool SetupDevice::refuseStalePage(const QString &what)
{
    if (shownPage == pageGeneration)
        return false;
    // The press was made on a page that has gone since: it must not act on the one that replaced it.
    const QString text = tr("%1 в %2: команда дана на странице прежнего модема, ничего не сделано")
                                 .arg(what, timeNow());
    qWarning().noquote() << text;
    setLastOperation(text, true);
    return true;
}

// Wraps a modem command in everything the user sees of it: the busy text, the wait cursor and the
// locked buttons. run is expected to return when the work is done, as the guard below then undoes
// all of it.
void SetupDevice::runOperation(ThreadUSB::Operation operation, const std::function<void()> &run)
{
    // Without a form there is nothing to lock. An operation started inside another runs under the
    // outer one, whose guard must remain the only one to restore the cursor and the buttons.
    if (!ui || !busyText.isEmpty()) {
        run();
        return;
    }
    const bool writing = operation == ThreadUSB::WriteOperation;
    busyText = writing ? tr("Идёт запись в модем…") : tr("Идёт чтение модема…");
    QWidget *const controls[] = {ui->writeDeviceButton, ui->readDeviceButton, ui->setupDeviceButton,
                                 ui->settupTemplateButton};
    for (QWidget *control : controls)
        control->setEnabled(false);
    // Override cursors form a stack, so this call needs exactly one restoreOverrideCursor(), which
    // the guard makes on every way out.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard fires at the end of the function, after drainInput(), so presses delivered there
    // still meet disabled buttons.
    const auto done = qScopeGuard([this] {
        QApplication::restoreOverrideCursor();
        busyText.clear();
        // Not through refreshGUI: that would show a page not built yet, and lay the window out around it.
        ui->writeDeviceButton->setEnabled(true);
        ui->readDeviceButton->setEnabled(true);
        // Asked again instead of put back to the former state, since the modem may have left
        // during the run.
        ui->setupDeviceButton->setEnabled(!modeSwitchLocked());
        ui->settupTemplateButton->setEnabled(!modeSwitchLocked());
        updateStatusLine();
    });
    updateStatusLine();
    // The tool's runs hold the event loop: what the window shows now is what the technician sees meanwhile.
    repaint();
    run();
    // Presses made meanwhile met the disabled buttons the window showed; those of an attaching read are
    // refused by the new page, which says so.
    if (!attaching)
        drainInput();
}

void SetupDevice::drainInput()
{
    // Delivers everything that is queued, timers and repaints as well as input, so other slots may
    // run inside this call and the caller's state must be ready for them.
    QCoreApplication::processEvents();
}

void SetupDevice::showStage(ThreadUSB::Operation operation, const QString &stage)
{
    // A stage reported outside runOperation() is dropped, because nothing would clear its text
    // again.
    if (busyText.isEmpty() || !ui)
        return;
    busyText = (operation == ThreadUSB::WriteOperation ? tr("Идёт запись в модем: %1…") : tr("Идёт чтение модема: %1…"))
                       .arg(stage);
    updateStatusLine();
    // Painted at once: an ordinary update would wait for the event loop, which the running
    // operation holds.
    ui->statusLine->repaint();
}

// Returns true when the action must not go on, after naming the fields at fault. Used before
// writing to the modem and before saving to a file.
bool SetupDevice::refuseInvalid(const QString &what)
{
    Device *const device = pageDevice();
    // With no device the answer is "not refused", so a caller that needs a device has to test for
    // it itself.
    if (!device || device->invalidCount() == 0)
        return false;
    const QStringList fields = device->invalidFields();
    const QString text = tr("%1: значения этих полей не годятся, исправьте их:\n\n%2\n\nНичего не записано.")
                                 .arg(what, fields.join(QLatin1Char('\n')));
    warn(text);
    return true;
}

// Logs before it shows, as the box holds the call until it is closed; simplified() folds the
// paragraphs of the box into one log line.
void SetupDevice::warn(const QString &text)
{
    // The log keeps what the technician was told, for whoever looks into it later.
    qWarning().noquote() << QStringLiteral("Предупреждение:") << text.simplified();
    errorMessageBox(text, QMessageBox::Warning);
}

void SetupDevice::on_confirmOP_toggled(bool checked)
{
    SettingsStore::instance()->setConfirmOP(checked);
}

// Only the switch goes to the store here. What it decides happens at closing, when saveState()
// either writes the window's state or removes the settings file.
void SetupDevice::on_saveState_toggled(bool checked)
{
    SettingsStore::instance()->setSaveState(checked);
}

void SetupDevice::on_settingsButton_clicked()
{
    const SettingsStore *store = SettingsStore::instance();
    const bool locked = currentDevice && !store->isTemplateMode();
    Settings *settings = Settings::instance();
    settings->lockTemplateMode(locked);
    if (settings->exec() != QDialog::Accepted)
        return;
    if (!store->isTemplateMode() && !locked)
        disconnectDevice();
    refreshGUI();
}

void SetupDevice::saveState()
{
    if (!SettingsStore::instance()->isSaveState()) {
        // The journal is the line's, not the window's state: it outlives a close that keeps nothing.
        const QString journal = SettingsStore::storedJournal();
        // Takes the whole file along, the template id and the geometry included; only the journal
        // value read above goes back into the new one.
        QFile::remove(SettingsStore::fileName());
        if (!journal.isEmpty())
            QSettings(SettingsStore::fileName(), QSettings::IniFormat).setValue(SettingsKey::Journal, journal);
        return;
    }
    // Only the part below reads widgets, so the removal above works for a window without a form
    // too.
    if (!ui)
        return;
    QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    settings.setValue(SettingsKey::SplitterSizes, ui->mainSplitter->saveState());
    settings.setValue(SettingsKey::Geometry, geometry());
    // The folder and not lastDir itself: the constructor accepts only an existing directory, and
    // the path of a file would fail that test.
    settings.setValue(SettingsKey::LastFolder, lastFolder());
}

void SetupDevice::restoreState()
{
    if (!ui)
        return;
    const SettingsStore *settings = SettingsStore::instance();

    // Brings back the template last chosen. With a device already on the page this half is
    // skipped, so a second call does not build the page again.
    if (settings->isTemplateMode() && !currentDevice) {
        QString id;
        {
            QSettings file(SettingsStore::fileName(), QSettings::IniFormat);
            id = file.value(SettingsKey::TemplateId).toString();
        }
        qDebug() << "Created template device: " << id;
        // An id that the configuration does not list finds nothing, and the window stays without a
        // template.
        if (Device *device = Device::findById(m_devices, id)) {
            qDebug() << "Found templated device: " << device->id();
            // Selects by ident, while createDeviceGUI() selects by id and sets currentDevice
            // again. If two models share an ident, the id has the last word.
            connectDevice(device->ident(true));
            createDeviceGUI(device->id());
        }
    }

    if (settings->isSaveState()) {
        QSettings file(SettingsStore::fileName(), QSettings::IniFormat);
        // On a first start nothing is stored: the splitter keeps the sizes of the form and the
        // geometry falls back on DefaultWindowGeometry.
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
    // Enter on the number pad carries KeypadModifier, so that one is masked out; with Ctrl, Shift
    // or Alt held the key does not press the button.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget())) {
            // Shows the button going down and sends the click a moment later from the event loop;
            // a disabled button ignores it.
            button->animateClick();
            return;
        }
    }
    // Goes through close() so that closeEvent() can still ask about unsaved edits.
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
    // The fit made in restoreState() may have counted no frame; this one takes the title bar and
    // borders into account.
    fitToScreen();
}

// Shrinks the window to the free area of its screen first and only then moves it inside.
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
    // With the size no larger than the room, the lower bound of each qBound() below cannot exceed
    // the upper one.
    fitted.setSize(fitted.size().boundedTo(room.size()));
    // QRect::right() is left + width - 1, hence the + 1. In a room from 0 to 1919 a window 800
    // wide with its left edge at 1500 moves to 1919 - 800 + 1 = 1120, and its right edge lands on
    // 1919.
    fitted.moveLeft(qBound(room.left(), fitted.left(), room.right() - fitted.width() + 1));
    fitted.moveTop(qBound(room.top(), fitted.top(), room.bottom() - fitted.height() + 1));
    if (fitted != geometry())
        setGeometry(fitted);
}

// Chains the row under the tabs behind the editors, which are made anew with each page and so have
// no place in the tab order of the form.
void SetupDevice::orderBottomRow()
{
    QWidget *last = nullptr;
    for (QWidget *field : ui->tabWidget->findChildren<QLineEdit *>())
        last = field;
    // A page without editors gives no starting point, and the order stays as it was.
    if (!last)
        return;
    QWidget *chain[] = {last, ui->confirmOP, ui->saveState, ui->setupDeviceButton, ui->settupTemplateButton,
                        ui->helpButton};
    // Each call puts the second widget right behind the first, so the pairs have to be linked from
    // front to back.
    for (size_t i = 1; i < sizeof chain / sizeof *chain; ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void SetupDevice::closeEvent(QCloseEvent *event)
{
    if (!confirmDiscard(tr(CloseDeviceQuestion), tr(CloseTemplateQuestion))) {
        event->ignore();
        return;
    }
    // Comes after the question: a close that was turned down must not touch the settings file.
    saveState();
    event->accept();
}

QString SetupDevice::lastFolder() const
{
    // A folder is returned as it is and a file path gives the folder around it: "/data/sets/a.sdp"
    // yields "/data/sets". A folder deleted in the meantime yields its parent.
    const QFileInfo info(lastDir);
    return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

// True means the caller may go on, either because nothing would be lost or because the user
// agreed. The edits are not touched here; dropping them is left to the caller.
bool SetupDevice::confirmDiscard(const QString &deviceQuestion, const QString &templateQuestion)
{
    if (!pageDevice() || pageDevice()->changedCount() == 0)
        return true;
    // The mode still held by the store picks the text, so a mode switch has to ask before it
    // stores the new mode.
    const QString question = SettingsStore::instance()->isTemplateMode() ? templateQuestion : deviceQuestion;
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
    // The window owns the actions; a menu only lists what is added to it.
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
    // The order matters: held edits are taken over or settled, the device is read, the edits go
    // back on top, and only then are the tabs built, so that the editors start from the final
    // values.
    if (Device *device = Device::findById(m_devices, id)) {
        const bool templateMode = SettingsStore::instance()->isTemplateMode();
        // Edits held from a modem that left go back onto the same modem; for another one they are settled first.
        QList<QPair<Parametr *, QString>> carried;
        if (heldDevice && !templateMode) {
            // The same model alone is not enough, as the modem's image must match the held device
            // too. An empty attachedImage proves nothing, so the edits are then settled as for
            // another modem.
            if (device == heldDevice && !attachedImage.isEmpty()
                && ModemImage::difference(device, attachedImage).isEmpty()) {
                // Copied out as values because the read below replaces what the parameters hold.
                for (Parametr *parametr : device->changedParametrs())
                    carried.append({parametr, parametr->value()});
            } else {
                // Has to run while heldDevice still points at the modem that left;
                // releaseHeldPage() clears it.
                settleHeldEdits();
            }
        }
        // A template takes the place of a held page only after the mode switch asked about its edits.
        releaseHeldPage();
        // The notes of the previous modem go before the read, which may set pageNotRead again
        // through showOperationFailure().
        pageNotRead = false;
        modemNote.clear();
        plugNote.clear();
        {
            // Marks the read as one nobody asked for: a failure is worded for an attached modem,
            // success does not count as the last operation, and runOperation() leaves the queued
            // input to this method. The flag returns to its old value with the scope.
            const QScopedValueRollback<bool> rollback(attaching, true);
            if (templateMode)
                emit readDevice();
            else
                runOperation(ThreadUSB::ReadOperation, [this] { emit readDevice(); });
        }
        // Set on top of the values just read, so they count as changes again wherever they differ
        // from the modem.
        for (const auto &edit : qAsConst(carried))
            edit.first->setValue(edit.second);
        if (!carried.isEmpty()) {
            modemNote = tr("Модем подключён снова в %1; изменения (полей: %2) возвращены на страницу, не записаны в модем")
                                .arg(timeNow()).arg(carried.size());
            qInfo().noquote() << modemNote;
        }
        currentDevice = device;
        // Without this every new page would add one more connection, and the previous device would
        // go on starting the timer.
        disconnect(changedCountConnection);
        changedCountConnection = connect(device, &Device::changedCountChanged, statusTimer,
                                         QOverload<>::of(&QTimer::start));
        disconnect(invalidCountConnection);
        invalidCountConnection = connect(device, &Device::invalidCountChanged, statusTimer,
                                         QOverload<>::of(&QTimer::start));
        updateGUI(device);
        ++pageGeneration;
        // Presses queued during the read arrive now, while shownPage is still one behind, so
        // refuseStalePage() turns them away instead of applying them to this modem.
        if (!templateMode)
            drainInput();
        shownPage = pageGeneration;
        updateStatusLine();
        return;
    }
    if (!ui)
        return;
    ui->label->show();
    ui->configDevice->hide();
    // The label no longer shows a refusal, so a later showRefusal() with an empty reason must not
    // replace this text with the usual one.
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

    // The old tabs leave before new ones are added, so a tool tip, the key by which tab_switched()
    // and markTabs() find a tab's data, cannot still belong to the last page.
    cleanup();

    const QList<QWidget *> newPages = buildDevicePages(ui->tabWidget, this, dev);
    // The bottom row comes first, because orderTabFields() then links the fields of the current
    // tab to the head of that row.
    orderBottomRow();
    orderTabFields();

    // A first tab added to an empty tab bar switched before its tool tip was set.
    if (newPages.contains(ui->tabWidget->currentWidget()))
        tab_switched(ui->tabWidget->currentIndex());

    // Last, so that the page is made visible only when its tabs are complete.
    refreshGUI();
}

void SetupDevice::cleanup()
{
    if (!ui)
        return;
    // Runs backwards, as each removal shifts the tabs behind it down by one.
    for (int index = ui->tabWidget->count() - 1; index >= 0; --index) {
        QWidget *page = ui->tabWidget->widget(index);
        // Out of the tab bar at once: the new page may be laid out before the old one is deleted.
        ui->tabWidget->removeTab(index);
        page->close();
        // removeTab() does not delete the page. Deletion waits for the event loop, so a page whose
        // own signal led here is not destroyed while that signal is being delivered.
        page->deleteLater();
    }
}

void SetupDevice::tab_switched(int idx)
{
    if (!ui)
        return;
    orderTabFields();
    // The tool tip is also the key of the tab in the device's help and groups; an index of -1
    // gives an empty key.
    const QString key = ui->tabWidget->tabToolTip(idx);
    const QString help = pageDevice() ? pageDevice()->tabHelp(key) : QString();
    if (!help.isEmpty()) {
        ui->helpBrowser->setHtml(help);
        ui->helpBrowser->show();
    } else {
        ui->helpBrowser->hide();
    }
}

void SetupDevice::orderTabFields()
{
    QWidget *page = ui->tabWidget->currentWidget();
    if (!page)
        return;
    // A tab with two fields gives the chain tab bar, first field, second field, confirmOP;
    // orderBottomRow() has already tied the rest of the row behind confirmOP.
    QList<QWidget *> chain{ui->tabWidget->tabBar()};
    for (QLineEdit *field : page->findChildren<QLineEdit *>())
        chain.append(field);
    // The tab bar alone means a page without fields, and the previous order is kept.
    if (chain.size() == 1)
        return;
    chain.append(ui->confirmOP);
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

void SetupDevice::openTabHelp()
{
    if (!ui)
        return;
    const QString key = ui->tabWidget->tabToolTip(ui->tabWidget->currentIndex());
    Device *const device = pageDevice();
    // Where the tab has no help, or the page is not on screen, the key opens the same document as
    // the help button.
    if (!device || device->tabHelp(key).isEmpty() || !ui->configDevice->isVisible()) {
        on_helpButton_clicked();
        return;
    }
    // Fills the pane and shows it again, which the width correction below relies on.
    tab_switched(ui->tabWidget->currentIndex());
    // A help pane dragged shut is opened again.
    QList<int> sizes = ui->mainSplitter->sizes();
    const int helpAt = ui->mainSplitter->indexOf(ui->helpBrowser);
    if (helpAt >= 0 && sizes.value(helpAt) == 0) {
        // The list works as weights, as setSizes() scales it to the width there is: 900 and 0
        // become 900 and 300, which end up near 675 and 225. qMax() keeps the share from rounding
        // to 0, which would leave the pane shut.
        sizes[helpAt] = qMax(1, ui->mainSplitter->width() / 3);
        ui->mainSplitter->setSizes(sizes);
    }
    // The Tab key never lands on this pane, so it is given the focus here and the arrow keys
    // scroll the help at once.
    ui->helpBrowser->setFocus(Qt::ShortcutFocusReason);
}

void SetupDevice::on_helpButton_clicked()
{
    const QString location = currentDevice ? currentDevice->helpUrl() : helpUrl;
    // The location may be a plain path with spaces in it; the tolerant mode encodes them instead
    // of rejecting the URL.
    const QUrl url(makeHelpUrl(location), QUrl::TolerantMode);
    // True only means that the system took the request, not that the page was shown.
    if (QDesktopServices::openUrl(url))
        return;
    warn(tr("Не удалось открыть справку %1.\n\nПричина: в системе нет программы, которая открывает такие "
            "страницы.\n\nУстановите веб-браузер (например, пакет firefox-esr) или откройте файл справки "
            "вручную.").arg(url.toDisplayString()));
}

// ---------------------------------------------------------------- connection flow

void SetupDevice::connectDevice(QString ident)
{
    // The first model with this ident wins, in any letter case. An unknown ident changes only the
    // title: currentDevice stays as it was and acceptDevice() is not emitted.
    for (Device *device : qAsConst(m_devices)) {
        if (QString::compare(device->ident(true), ident, Qt::CaseInsensitive) == 0) {
            // Set before the signal, so that a slot asking this window for its device already gets
            // the new one.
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

// Forgets the current and the held device alike without asking; callers that may lose edits have
// to ask first.
void SetupDevice::disconnectDevice()
{
    setWindowTitle(title);
    releaseHeldPage();
    currentDevice = nullptr;
    // The new number counts as shown at once, because no page is being built whose queued input
    // would have to be refused.
    shownPage = ++pageGeneration;
    // The device lives on in m_devices, and its later changes would otherwise keep starting the
    // status timer.
    disconnect(changedCountConnection);
    disconnect(invalidCountConnection);
    // modemNote is left alone, so the status line still says when the modem went.
    modemPlace.clear();
    pageNotRead = false;
    // The tabs are only hidden here; updateGUI() removes them when the next page is built.
    refreshGUI();
    updateStatusLine();
}

void SetupDevice::modemLeft(bool keepEdits)
{
    // Has to come first: both ways below clear currentDevice, from which the note takes its count
    // of changes.
    noteModemGone();
    if (keepEdits && currentDevice && !SettingsStore::instance()->isTemplateMode() && currentDevice->changedCount() > 0)
        holdPage();
    else
        disconnectDevice();
}

void SetupDevice::holdPage()
{
    // The same object under the other pointer: its parameters keep the edited values, while
    // whatever tests currentDevice now sees no modem.
    heldDevice = currentDevice;
    currentDevice = nullptr;
    shownPage = ++pageGeneration;
    modemPlace.clear();
    pageNotRead = false;
    setWindowTitle(title);
    // Kept to be read and saved, not typed into: no modem would take what is typed.
    for (cmplLineEdit *editor : ui->tabWidget->findChildren<cmplLineEdit *>())
        editor->setReadOnly(true);
    // A read-only editor does not stop the reset button, which changes the parameter and not the
    // text. Neither lock is lifted later, as updateGUI() makes new rows.
    for (QToolButton *button : ui->tabWidget->findChildren<QToolButton *>(QStringLiteral("defaultButton")))
        button->setEnabled(false);
    qWarning().noquote() << tr(HeldBannerText) << QStringLiteral("(%1)").arg(heldDevice->displayName());
    refreshGUI();
    updateStatusLine();
}

void SetupDevice::releaseHeldPage()
{
    if (!heldDevice)
        return;
    // Only the pointer goes: the device stays in m_devices with whatever it holds.
    heldDevice = nullptr;
    if (ui)
        heldBanner->hide();
}

void SetupDevice::settleHeldEdits()
{
    // Ends with a saved file or an explicit refusal: a cancelled file dialog or a failed save asks
    // again, so the edits are not lost through a slip.
    for (;;) {
        QMessageBox box(QMessageBox::Question, title + tr(": Подтверждение"),
                        tr("Подключён другой модем. Изменения отключённого модема %1 (полей: %2) не записаны.\n\n"
                           "Сохранить их в файл параметров?")
                                .arg(heldDevice->displayName())
                                .arg(heldDevice->changedCount()),
                        QMessageBox::Save | QMessageBox::Discard, this);
        // Only the caption changes; the button keeps its role and its result, so exec() still
        // returns QMessageBox::Save.
        box.button(QMessageBox::Save)->setText(tr("Сохранить в файл…"));
        box.button(QMessageBox::Discard)->setText(tr("Не сохранять"));
        box.setDefaultButton(QMessageBox::Save);
        // From the default, Tab goes to the other answer, whatever order the platform lays them out in.
        QWidget::setTabOrder(box.button(QMessageBox::Save), box.button(QMessageBox::Discard));
        // Neither button has a role that Qt maps to Escape, so the box cannot be dismissed without
        // an answer.
        if (box.exec() != QMessageBox::Save) {
            qWarning().noquote() << tr("Изменения отключённого модема %1 (полей: %2) не сохранены по выбору пользователя")
                                            .arg(heldDevice->displayName())
                                            .arg(heldDevice->changedCount());
            return;
        }
        if (saveToFile(heldDevice))
            return;
    }
}

void SetupDevice::noteModemGone()
{
    // The note is about a modem, so neither an empty window nor a template gets one.
    if (!currentDevice || SettingsStore::instance()->isTemplateMode())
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
        // Holds until a read succeeds or the page is given up, and keeps the status line marked as
        // failed meanwhile.
        pageNotRead = true;
        // lastOperation belongs to commands of the user, so a failed attaching read only refreshes
        // the line, where pageNotRead already shows.
        if (attaching) {
            what = tr("Модем подключён, но прочитать его параметры не удалось.");
            updateStatusLine();
        } else {
            what = tr("Не удалось прочитать параметры из модема.");
            setLastOperation(tr("Ошибка чтения в %1: %2").arg(timeNow(), cause), true);
        }
    }
    // The status line is set before this box, which blocks until it is closed.
    warn(tr("%1\n\nПричина: %2\n\n%3").arg(what, cause, advice));
}

void SetupDevice::showOperationDone(ThreadUSB::Operation operation)
{
    if (operation == ThreadUSB::WriteOperation) {
        // A write says nothing about what was read, so pageNotRead stays as it was.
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
    // Text and mark stay until the next operation, so a failed write is still shown as failed
    // after its modem has left.
    lastOperation = text;
    lastFailed = failed;
    updateStatusLine();
}

// Builds the whole line anew from the fields, so callers may change them in any order. A modem
// that was just read could give "X100, Номер: 42 [1-2] · Прочитано в 10:15:00 · Изменений нет".
void SetupDevice::updateStatusLine()
{
    if (!ui)
        return;
    const bool templateMode = SettingsStore::instance()->isTemplateMode();
    QStringList parts;
    if (!currentDevice && heldDevice && !templateMode) {
        parts.append(tr("%1 — отключён").arg(heldDevice->displayName()));
    } else if (currentDevice) {
        QString model = currentDevice->displayName();
        if (templateMode) {
            model = tr("Шаблон %1").arg(model);
        } else {
            // The read-only parameters go beside the model's name, where they help to tell apart
            // modems of one model.
            for (Parametr *parametr : currentDevice->parametrs()) {
                if (parametr->isReadOnly())
                    model += QStringLiteral(", %1: %2").arg(plainName(parametr->name()), parametr->value());
            }
            if (!modemPlace.isEmpty())
                model += QStringLiteral(" [%1]").arg(modemPlace);
        }
        parts.append(model);
    } else if (!templateMode && !plugNote.isEmpty()) {
        // A modem that is plugged in but could not be read must not be reported as not connected.
        parts.append(plugNote);
    } else {
        parts.append(templateMode ? tr("Шаблон не выбран") : tr("Модем не подключён"));
    }
    if (!templateMode && modemCount > 1)
        parts.append(tr("Подключено модемов: %1, на странице — только один из них").arg(modemCount));
    if (!templateMode && currentDevice && pageNotRead)
        parts.append(tr("Значения на странице не прочитаны из модема"));
    if (!templateMode && !modemNote.isEmpty())
        parts.append(modemNote);
    // While an operation runs, its stage takes the place of the previous result, which would read
    // as the outcome of the new one.
    if (!busyText.isEmpty())
        parts.append(busyText);
    else if (!lastOperation.isEmpty())
        parts.append(lastOperation);
    Device *const device = pageDevice();
    if (device && device->invalidCount() > 0) {
        const QStringList fields = device->invalidFields();
        // first() relies on invalidFields() naming at least one field whenever invalidCount() is
        // above zero.
        parts.append(tr("Неверных значений: %1 (%2)").arg(fields.size()).arg(fields.first()));
    }
    if (device) {
        const int changed = device->changedCount();
        if (changed == 0)
            parts.append(tr("Изменений нет"));
        else if (templateMode)
            parts.append(tr("Изменено полей: %1 (не сохранено в файл)").arg(changed));
        else
            parts.append(tr("Изменено полей: %1 (не записано в модем)").arg(changed));
    }
    ui->statusLine->setText(parts.join(QString::fromUtf8(StatusSeparator)));
    // The mark also stays for a page whose values were not read, even when the last operation
    // itself went well.
    ui->statusLine->setProperty("failed", lastFailed || (pageNotRead && currentDevice && !templateMode));
    // Called from here so that the icons follow every change of the counts through the same timer
    // as the text.
    markTabs();
}

void SetupDevice::showAttachFailure(const QString &cause)
{
    if (!ui)
        return;
    // Stays until a page is built or showRefusal() gets an empty reason; in between it also
    // changes the heading of a refusal.
    plugNote = tr("Модем подключён, но не прочитан: %1").arg(cause);
    updateStatusLine();
    warn(tr("Модем подключён, но прочитать его параметры не удалось.\n\nПричина: %1\n\n"
            "Страница модема не построена. Устраните причину: программа прочитает модем снова сама, "
            "или отключите модем и подключите его ещё раз.")
                 .arg(cause));
}

void SetupDevice::markTabs()
{
    Device *const device = pageDevice();
    // Static so that their cache keys stay the same between calls: an icon loaded anew each time
    // would never compare equal below, and the tab bar would be laid out at every refresh.
    static const QIcon changedIcon(QStringLiteral(":/images/tab-changed.png"));
    static const QIcon invalidIcon(QStringLiteral(":/images/tab-invalid.png"));
    // No device gives an empty map, so any tab still there loses its mark.
    const QMap<QString, QList<ParametrGroup *>> tabs = device ? device->tabs() : QMap<QString, QList<ParametrGroup *>>();
    for (int index = 0; index < ui->tabWidget->count(); ++index) {
        bool changed = false;
        bool invalid = false;
        for (ParametrGroup *group : tabs.value(ui->tabWidget->tabToolTip(index))) {
            for (Parametr *parametr : group->parameters()) {
                changed = changed || parametr->isChanged();
                // A read-only value cannot be corrected on the page, so it does not mark the tab
                // as invalid.
                invalid = invalid || (!parametr->isReadOnly() && !parametr->isValid());
            }
        }
        // Invalid outranks changed, and an empty icon takes away an earlier mark.
        const QIcon &icon = invalid ? invalidIcon : changed ? changedIcon : QIcon();
        // Compared by key: setting an icon lays the tab bar out again.
        if (ui->tabWidget->tabIcon(index).cacheKey() != icon.cacheKey())
            ui->tabWidget->setTabIcon(index, icon);
    }
}

void SetupDevice::testConnectedDevice()
{
    const QString ident = QString::fromLatin1(testIdents[testIdentCall]);
    qDebug() << "testConnectedDevice(): " << ident;
    connectDevice(ident);
    // Swaps 0 and 1, the two indexes of testIdents, so successive calls alternate between the
    // idents.
    testIdentCall = 1 - testIdentCall;
}

void SetupDevice::showRefusal(const QString &reason)
{
    if (!ui)
        return;
    if (reason.isEmpty()) {
        // Without a refusal on the label its text came from elsewhere, such as the unknown-device
        // message, and is left alone.
        if (refusalShown)
            ui->label->setText(usualLabelText);
        refusalShown = false;
        // No modem left that could not be read.
        if (!plugNote.isEmpty()) {
            plugNote.clear();
            updateStatusLine();
        }
        return;
    }
    // The label is small: the first line of the reason, cut to a readable length.
    const QString line = reason.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    // A line of 150 characters keeps its first 119 and gets an ellipsis, 120 in all; one of
    // exactly 120 stays whole.
    const QString shortReason = line.size() > RefusalLength ? line.left(RefusalLength - 1) + QChar(0x2026) : line;
    // A modem that is plugged but could not be read is not "not connected".
    const QString heading = plugNote.isEmpty() ? usualLabelText : tr("Модем подключён, но не прочитан");
    // Escaped only after the cut, so that an entity such as "&lt;" cannot be cut in half;
    // unescaped, a "<" in the reason would be taken as markup.
    ui->label->setText(heading + QStringLiteral("<br><small>") + shortReason.toHtmlEscaped() + QStringLiteral("</small>"));
    refusalShown = true;
}

void SetupDevice::showMessage(QString msg)
{
    execMessageBox(title + QStringLiteral(": Информация"), msg, QMessageBox::Information);
}

void SetupDevice::errorMessageBox(QString error, QMessageBox::Icon type)
{
    // Only Information gets the neutral title; a warning is headed like an error.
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
    // The two mode buttons exclude each other, so this one handler sees both directions: checked
    // is true on the way into template mode and false on the way out.
    if (!confirmDiscard(tr(SwitchDeviceQuestion), tr(SwitchTemplateQuestion))) {
        // Back to the mode the edits belong to, without running this handler again.
        const QSignalBlocker blocker(ui->settupTemplateButton);
        (checked ? ui->setupDeviceButton : ui->settupTemplateButton)->setChecked(true);
        return;
    }
    qDebug() << "on_settupTemplateButton_toggled(): " << checked;
    SettingsStore::instance()->setTemplateMode(checked);
    if (!checked) {
        if (ui)
            ui->setupDeviceButton->setChecked(true);
        // Otherwise the template would stay in currentDevice and be shown as a connected modem.
        disconnectDevice();
    }
    // On the way into template mode this brings back the template last used; on the way out the
    // store already says modem mode, and no page is built.
    restoreState();
    refreshGUI();
}

void SetupDevice::on_makeTemplateButton_clicked()
{
    ChoceTemplate chooser(this);
    chooser.setDevices(m_devices);
    if (chooser.exec() != QDialog::Accepted)
        return;
    // The button is shown only in template mode, so the template's question serves for both
    // places.
    if (!confirmDiscard(tr(ReplaceTemplateQuestion), tr(ReplaceTemplateQuestion)))
        return;
    // Clears currentDevice, without which restoreState() would skip building the new template.
    disconnectDevice();
    SettingsStore::instance()->setTemplateMode(true);
    restoreState();
    refreshGUI();
}

// ---------------------------------------------------------------- parameter files

void SetupDevice::saveFile()
{
    // The set shown when the save began: a modem may come or go while the dialog is open.
    saveToFile(pageDevice());
}

// Returns true only when the file was written; invalid values, a cancelled dialog and a failed
// write all give false, on which settleHeldEdits() asks again.
bool SetupDevice::saveToFile(Device *device)
{
    if (!device || refuseInvalid(tr("Сохранение в файл невозможно")))
        return false;
    // The last file only for its own model: a template of another model must not land on it with one Enter.
    const bool sameModel = lastDir.endsWith(QLatin1String(".sdp"), Qt::CaseInsensitive) && lastFileModel == device->id();
    // A display name may contain "/", which would read as a folder: "A/B" is proposed as "A_B".
    const QString name = SettingsStore::instance()->isTemplateMode()
            ? device->id()
            : device->displayName().replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString proposal = sameModel ? lastDir : lastFolder() + QDir::separator() + name + QStringLiteral(".sdp");
    QString chosen = QFileDialog::getSaveFileName(this, tr("Сохранение параметров в файл"), proposal,
                                                  tr("Файлы параметров (*.sdp)"));
    // Cancelling leaves lastDir and lastFileModel as they were, so the next proposal is the same.
    if (chosen.isEmpty())
        return false;
    // "setA" is saved as setA.sdp, which the open dialog's filter shows again; the dialog asked about "setA" only.
    if (QFileInfo(chosen).suffix().isEmpty()) {
        chosen += QStringLiteral(".sdp");
        if (QFileInfo::exists(chosen)
            && !askMessageBox(this, title + tr(": Подтверждение"),
                              tr("Файл %1 уже существует. Заменить его?").arg(QDir::toNativeSeparators(chosen))))
            return false;
    }
    // Where letter case does not tell files apart, a name that differs only in case keeps the
    // spelling already remembered.
    if (chosen.compare(lastDir, fileNameCase) != 0)
        lastDir = chosen;
    // Goes together with lastDir: the next save proposes that file only if the model is the same
    // again.
    lastFileModel = device->id();
    return saveParametrFileAs(lastDir, device);
}

bool SetupDevice::saveParametrFileAs(const QString &path, Device *device)
{
    // A null device stands for the page shown; settleHeldEdits() names its device because another
    // modem may already be the current one.
    if (!device)
        device = pageDevice();
    if (!device)
        return false;
    QString reason;
    if (!saveParametrFile(path, device, &reason)) {
        execMessageBox(QString(), parametrFileWriteErrorText() + fileFailureDetails(path, reason), QMessageBox::Critical);
        setLastOperation(tr("Ошибка сохранения файла в %1").arg(timeNow()), true);
        return false;
    }
    // A template is what its file holds; a modem's page still differs from the modem.
    if (SettingsStore::instance()->isTemplateMode())
        device->markStored();
    setLastOperation(tr("Сохранено в файл %1 в %2").arg(QFileInfo(path).fileName(), timeNow()), false);
    // The status line reports the save in any case; the box is added only when confirmations are
    // switched on.
    if (SettingsStore::instance()->isConfirmOP())
        errorMessageBox(parametrFileSavedText(path), QMessageBox::Information);
    return true;
}

void SetupDevice::openFile()
{
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Открытие файла параметров"), lastFolder(),
                                                        tr("Файлы параметров (*.sdp *.xml);;Все файлы (*.*)"));
    if (chosen.isEmpty())
        return;
    // Remembered even if the file is refused later, so the next dialog opens in the same folder.
    lastDir = chosen;
    loadParametrFile(lastDir);
}

void SetupDevice::refuseFile(const QString &path, const QString &text)
{
    // The box goes; the log keeps which file was refused and why.
    qWarning().noquote() << QStringLiteral("Файл параметров не открыт: %1: %2")
                                    .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), text.simplified());
    errorMessageBox(text);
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
    // The file is scanned in full before any value is applied, so a malformed file leaves the page
    // unchanged.
    const ParametrFileData data = scanParametrFile(&file);
    file.close();
    lastFileModel = data.id;

    if (!data.isWellFormed()) {
        refuseFile(path, parametrFileFormatErrorText());
        return;
    }

    // With nothing on the page the file itself chooses the model, and the window switches to
    // template mode for it.
    if (!currentDevice) {
        // Checked before anything is stored or switched: a file of an unknown model leaves the
        // mode and the remembered template alone.
        if (!Device::findById(m_devices, data.id)) {
            refuseFile(path, parametrFileNoModelErrorText(data.id));
            return;
        }
        {
            QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
            // restoreState() reads this id back to choose the model, so it has to be stored before
            // that call.
            settings.setValue(SettingsKey::TemplateId, data.id);
        }
        disconnectDevice();
        SettingsStore::instance()->setTemplateMode(true);
        restoreState();
        refreshGUI();
        // Without a model to take them the values would go nowhere.
        if (!currentDevice) {
            refuseFile(path, parametrFileNoModelErrorText(data.id));
            return;
        }
    }

    // An empty answer means that the file fits the device; otherwise the text is the reason shown,
    // and no value is applied.
    const QString mismatch = parametrFileMismatch(data, currentDevice);
    if (!mismatch.isEmpty()) {
        refuseFile(path, mismatch);
        return;
    }

    qDebug() << "Считываю параметры из файла: " << path;
    applyParametrFile(data, currentDevice);
    // A template just opened equals its file and counts as unchanged. On a modem's page the loaded
    // values stay marked as changes wherever they differ from the modem.
    if (SettingsStore::instance()->isTemplateMode())
        currentDevice->markStored();
    setLastOperation(tr("Открыт файл %1 в %2").arg(QFileInfo(path).fileName(), timeNow()), false);
    if (SettingsStore::instance()->isConfirmOP())
        errorMessageBox(parametrFileLoadedText(), QMessageBox::Information);
}
