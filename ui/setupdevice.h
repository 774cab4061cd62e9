#ifndef SETUPDEVICE_H
#define SETUPDEVICE_H

#include <functional>

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QScopedPointer>
#include <QSystemTrayIcon>

#include "link/threadusb.h"

class Device;
class QLabel;
class QMenu;
class QTimer;

namespace Ui {
class SetupDevice;
}

// The program's only window: owns the models and shows the current one as a device page.
class SetupDevice : public QDialog
{
    Q_OBJECT
public:
    explicit SetupDevice(QWidget *parent = nullptr);
    ~SetupDevice() override;

    bool isConfigRead() const { return configRead; }
    QList<Device *> devices() const { return m_devices; }
    Device *current() const { return currentDevice; }
    QString windowTitleText() const { return title; }

    // The open and save paths without their file dialogs; the save takes the current model by default.
    void loadParametrFile(const QString &path);
    bool saveParametrFileAs(const QString &path, Device *device = nullptr);
    // Says in the notification label why a plugged modem was not taken; an empty reason puts the usual text back.
    void showRefusal(const QString &reason);

    // What the device link reports back, shown in the status line and, for failures, in a warning box.
    void showOperationFailure(ThreadUSB::Operation operation, const QString &cause, const QString &advice);
    void showOperationDone(ThreadUSB::Operation operation);
    void setModemCount(int count);
    void setModemPlace(const QString &place);
    // The link lost the shown modem: says so when its changes were not written.
    void noteModemGone();
    // The shown modem left; with keepEdits its changed fields stay on a read-only page until they are settled.
    void modemLeft(bool keepEdits);
    // True while the page of a modem that left is kept for its edits.
    bool isPageHeld() const { return heldDevice != nullptr; }
    // A freshly plugged modem could not be read: a warning once per plug, and the status line says so.
    void showAttachFailure(const QString &cause);
    // The stage of the read or write in progress, in the status line.
    void showStage(ThreadUSB::Operation operation, const QString &stage);
    // The EEPROM of a modem being attached, as the link read it, so a returning modem is known again.
    void setAttachedImage(const QByteArray &image) { attachedImage = image; }

signals:
    void acceptDevice(Device *dev);
    void writeDevice();
    void readDevice();

public slots:
    void connectDevice(QString ident);
    void disconnectDevice();
    void createDeviceGUI(QString id);
    void testConnectedDevice();
    void refreshGUI();
    void updateGUI(Device *dev);
    void updateGUI();
    void showMessage(QString msg);
    void openFile();
    void saveFile();
    void cleanup();
    void saveState();
    void restoreState();

protected slots:
    // Slots as well, so they stand in the meta-object between restoreState and the tray pieces.
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void trayActionExecute();
    void setTrayIconActions();
    void canQuit();
    void doHide();
    void doShow();
    bool readConfig();
    void readDeviceConfig();
    void writeDeviceConfig();
    void errorMessageBox(QString error, QMessageBox::Icon type);
    void errorMessageBox(QString error);
    void on_settingsButton_clicked();
    void on_helpButton_clicked();
    void on_makeTemplateButton_clicked();
    void tab_switched(int idx);
    void on_confirmOP_toggled(bool checked);
    void on_saveState_toggled(bool checked);
    void on_settupTemplateButton_toggled(bool checked);

private:
    // The model whose values the page shows: the attached one, or the one whose page is held.
    Device *pageDevice() const { return currentDevice ? currentDevice : heldDevice; }
    // The save dialog and the file; true when the file was written.
    bool saveToFile(Device *device);
    void holdPage();
    void releaseHeldPage();
    // Another modem came while edits were held: they are saved to a file or dropped, as the technician says.
    void settleHeldEdits();
    // Refuses a request made on a page that is no longer shown; true when refused.
    bool refuseStalePage(const QString &what);
    // A modem's page holds the mode switch: the mode changes only without one.
    bool modeSwitchLocked() const;
    // Runs a read or write with the busy cursor, the status line naming it and the controls disabled.
    void runOperation(ThreadUSB::Operation operation, const std::function<void()> &run);
    // Key presses queued while the program was busy are handled while the page they were made on is current.
    void drainInput();
    // An icon beside the caption of each tab holding changed or invalid fields.
    void markTabs();
    // Tab from the tab bar goes into the fields of the tab shown, then on to the bottom row.
    void orderTabFields();
    // F1: the help of the tab shown.
    void openTabHelp();
    // Asks before edits that were not written (or, for a template, saved) are dropped.
    bool confirmDiscard(const QString &deviceQuestion, const QString &templateQuestion);
    // Where the parameter file dialogs start: the folder of the file last chosen.
    QString lastFolder() const;
    // Keeps the whole window, its bottom row included, on the screen it is shown on.
    void fitToScreen();
    // After the page's fields, Tab goes on to the controls of the bottom row.
    void orderBottomRow();
    // Refuses, with one warning that lists them, to let invalid values leave the program.
    bool refuseInvalid(const QString &what);
    // A parameter file the window does not take: a box, and a line in the log.
    void refuseFile(const QString &path, const QString &text);
    // A warning box, whatever "Уведомления" says, and its text in the log.
    void warn(const QString &text);
    void setLastOperation(const QString &text, bool failed);
    void updateStatusLine();

    QScopedPointer<Ui::SetupDevice> ui;
    // A read flips every row twice: the status line follows once the event loop runs again.
    QTimer *statusTimer = nullptr;
    QList<Device *> m_devices;
    Device *currentDevice = nullptr;
    bool configRead = false;
    QString title;
    QString helpUrl;
    QString lastDir;
    // The model id of the file last saved or opened, whose name is proposed again only for that model.
    QString lastFileModel;
    QMenu *trayMenu = nullptr;
    bool quitFlag = false;
    int testIdentCall = 0;
    QString usualLabelText;
    bool refusalShown = false;
    // Status line pieces.
    QString lastOperation;
    bool lastFailed = false;
    QString modemPlace;
    // What became of the last modem that left.
    QString modemNote;
    int modemCount = 0;
    bool pageNotRead = false;
    // Set while a freshly attached modem is read for its page.
    bool attaching = false;
    // The page of a modem that left with changed fields, kept read-only until they are saved or dropped.
    Device *heldDevice = nullptr;
    QLabel *heldBanner = nullptr;
    QByteArray attachedImage;
    // Bumped whenever the page changes; shownPage follows once input queued on the old page is handled.
    int pageGeneration = 0;
    int shownPage = 0;
    // The read or write in progress, for the status line; empty when none.
    QString busyText;
    // Why the plugged modem could not be read; empty when none.
    QString plugNote;
    QMetaObject::Connection changedCountConnection;
    QMetaObject::Connection invalidCountConnection;
};

#endif // SETUPDEVICE_H
