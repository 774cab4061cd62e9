#include "stylesheet.h"

#include "ui/parametrwidget.h"

QString applicationStyleSheet()
{
    // A changed row: its editor tinted, its name bold and italic behind a bar, so colour is not the only sign.
    const QString changedRow =
        QStringLiteral("cmplLineEdit[%1=\"true\"] {background: #FFF1B8;}"
                       "ParametrWidget QLabel[%1=\"true\"] {font-weight: bold;font-style: italic;border-left: 3px solid #D08000;padding-left: 3px;}")
            .arg(QLatin1String(ParametrWidget::ChangedProperty));
    // An invalid value: a red frame round the editor and a red name behind a red bar; after the changed rules, so it wins.
    const QString invalidRow =
        QStringLiteral("cmplLineEdit[%1=\"true\"] {border: 2px solid #C0392B;background: #FDE2E0;}"
                       "ParametrWidget QLabel[%1=\"true\"] {color: #A93226;border-left: 3px solid #C0392B;padding-left: 3px;}")
            .arg(QLatin1String(ParametrWidget::InvalidProperty));
    // The page of a modem that left with unwritten edits: a banner in the colours of an invalid value.
    const QString heldBanner =
        QStringLiteral("QLabel#heldBanner {background: #FDE2E0;color: #A93226;font-weight: bold;padding: 4px;}");
    return QStringLiteral(
        ".QGroupBox {background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 #E0E0E0, stop: 1 #FFFFFF);border: 2px solid gray;border-radius: 5px;margin-top: 15px;}"
        "QLineEdit:read-only {background: lightblue;}"
        "QLineEdit:action {margin: 0;}"
        "QSplitter::handle { background :qlineargradient(spread:pad, x1:0.993909, y1:0.455, x2:0, y2:0.511, stop:0 rgba(172, 172, 172, 255), stop:1 rgba(255, 255, 255, 255));width: 5px;height: 5px;border-radius: 2px;}"
        "QSplitterHandle::hover{}"
        "QSplitter::handle:horizontal:hover {background:qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgba(102, 102, 102, 255), stop:1 rgba(255, 255, 255, 255));}"
        ".QGroupBox::title {subcontrol-origin: margin;subcontrol-position: top left;padding: 0 3px;background-color: rgba(0,0,0,0);color: rgba(0,0,0,0xff);font-size: 10px;}"
        ".QGroupBox::indicator {margin-top: 5px;margin-left: -5px;width: 20px;height: 20px;}"
        "MyGroupBox {background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 #E0E0E0, stop: 1 #FFFFFF);border: 0;border-radius: 5px;padding: 0px;margin: 0px;}"
        "MyGroupBox::title {font-size: 0px;height:0;}"
        "MyGroupBox::indicator {height:0;}"
        ".QGroupBox::indicator:unchecked {image: url(:/images/images/amazon-style-close-button.png);}"
        ".QGroupBox::indicator:checked {image: url(:/images/images/amazon-style-close-button.png);}")
        + changedRow + invalidRow + heldBanner;
}
