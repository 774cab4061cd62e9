/*
 * Offers devices in a combo box, describes the selected one as HTML in a text browser and writes
 * the choice to the settings file. Filling the combo box and later selections both reach
 * choiceItem(), which rebuilds the description from the device's tabs, groups and parameters. The
 * create button stores the device id together with the template mode flag before the dialog is
 * accepted; a cancelled choice is not stored.
 */
#include "chocetemplate.h"
#include "ui_chocetemplate.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QRect>
#include <QSettings>

#include "model/device.h"
#include "makehelpurl.h"
#include "files/settingsstore.h"

ChoceTemplate::ChoceTemplate(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ChoceTemplate)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Создание шаблона устройства"));
    connect(ui->comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &ChoceTemplate::choiceItem);
    connect(ui->textBrowser, &QTextBrowser::anchorClicked, this, &ChoceTemplate::on_detail_linkActivated);
    // With link opening off the browser still emits anchorClicked but stays on its page, so the
    // description remains while the slot hands the link to the desktop.
    ui->textBrowser->setOpenLinks(false);
    restoreState();
}

ChoceTemplate::~ChoceTemplate() = default;

void ChoceTemplate::setDevices(const QList<Device *> &devices)
{
    // Must be set before the items go in: the first item added to an empty combo box becomes
    // current and fires choiceItem(), which looks its id up here.
    m_devices = devices;
    for (Device *device : devices)
        ui->comboBox->addItem(QLatin1Char('[') + device->id() + QLatin1String("] - ") + device->name(), device->id());

    if (!SettingsStore::instance()->isTemplateMode())
        return;
    QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    m_templateId = settings.value(SettingsKey::TemplateId).toString();
    // An id that is not in the list leaves the selection as it was; a match further down fires
    // choiceItem() again and replaces the description.
    for (int i = 0; i < ui->comboBox->count(); ++i) {
        if (ui->comboBox->itemData(i, Qt::UserRole).toString() == m_templateId) {
            ui->comboBox->setCurrentIndex(i);
            break;
        }
    }
}

void ChoceTemplate::choiceItem(int idx)
{
    Q_UNUSED(idx)
    const QString id = ui->comboBox->currentData(Qt::UserRole).toString();
    const Device *device = Device::findById(m_devices, id);
    // An unknown id leaves both the browser and m_html with the previous description.
    if (!device) {
        qDebug() << "Что-то пошло не так. Немогу получить выбор шаблона для ID: " << id;
        return;
    }

    QString html = QStringLiteral("<html><h2>%1</h2><br>").arg(device->name());
    if (!device->helpUrl().isEmpty())
        html += QStringLiteral("Описание устройства: <a href='%1'>%2</a>").arg(makeHelpUrl(device->helpUrl()), device->name());
    html += QStringLiteral("<h4>Содержание параметров устройства:</h4><!--span style='font-size:11pt;'--><ul type='1'>");
    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    // The map is walked in string order of its keys. A key such as "1. Name" splits at the point
    // into "1" and " Name"; a key without a point gives an empty caption, as value(1) tolerates a
    // missing piece.
    for (auto tab = tabs.cbegin(); tab != tabs.cend(); ++tab) {
        // The piece after the number keeps its leading blank.
        html += QStringLiteral("<li><b>%1.</b></li><ul>").arg(tab.key().split(QLatin1Char('.')).value(1));
        for (const ParametrGroup *group : tab.value()) {
            if (!group->name().isEmpty())
                html += QStringLiteral("<li type='none'><b>%1:</b></li>").arg(group->name());
            const QList<Parametr *> parameters = group->parameters();
            for (const Parametr *parametr : parameters)
                html += QStringLiteral("<li><i>%1.</i></li>").arg(parametr->name());
        }
        html += QStringLiteral("</ul>");
    }
    html += QStringLiteral("</ul><!--/span--></html>");

    // Kept as built because QTextBrowser::toHtml() returns markup rewritten by Qt.
    m_html = html;
    ui->textBrowser->setHtml(html);
}

void ChoceTemplate::saveState()
{
    m_templateId = ui->comboBox->currentData(Qt::UserRole).toString();
    QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    settings.setValue(SettingsKey::TemplateId, m_templateId);
    settings.setValue(SettingsKey::TemplateMode, true);
    if (SettingsStore::instance()->isSaveState())
        settings.setValue(SettingsKey::TemplateGeometry, geometry());
    settings.sync();
}

void ChoceTemplate::restoreState()
{
    if (!SettingsStore::instance()->isSaveState())
        return;
    QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    setGeometry(settings.value(SettingsKey::TemplateGeometry, DefaultWindowGeometry).toRect());
}

void ChoceTemplate::on_createTemplateButton_clicked()
{
    saveState();
    m_created = true;
    accept();
}

void ChoceTemplate::closeEvent(QCloseEvent *event)
{
    // Closing the window saves only after the create button was pressed; otherwise the selection
    // is dropped.
    if (m_created)
        saveState();
    event->accept();
}

void ChoceTemplate::keyPressEvent(QKeyEvent *event)
{
    // Escape takes the closeEvent() path instead of QDialog's own reject().
    if (event->key() == Qt::Key_Escape)
        close();
}

void ChoceTemplate::on_detail_linkActivated(QUrl link)
{
    qDebug() << "Activate Link: " << link;
    QDesktopServices::openUrl(link);
}

void ChoceTemplate::on_cancelButton_clicked()
{
    m_created = false;
    reject();
}
