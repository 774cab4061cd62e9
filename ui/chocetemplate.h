#ifndef CHOCETEMPLATE_H
#define CHOCETEMPLATE_H

#include <QDialog>
#include <QList>
#include <QScopedPointer>
#include <QUrl>

class Device;

namespace Ui {
class ChoceTemplate;
}

// Modal dialog in which the user picks the modem model for template mode.
class ChoceTemplate : public QDialog
{
    Q_OBJECT
public:
    explicit ChoceTemplate(QWidget *parent = nullptr);
    ~ChoceTemplate() override;

    void setDevices(const QList<Device *> &devices);
    // The description last put into the browser, as built.
    QString descriptionHtml() const { return m_html; }

public slots:
    void choiceItem(int idx);
    void saveState();
    void restoreState();
    void on_createTemplateButton_clicked();
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void on_detail_linkActivated(QUrl link);
    void on_cancelButton_clicked();

private:
    QScopedPointer<Ui::ChoceTemplate> ui;
    QList<Device *> m_devices;
    QString m_templateId;
    QString m_html;
    bool m_created = false;
};

#endif // CHOCETEMPLATE_H
