#include "stationtile.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QVBoxLayout>

namespace {

const int TileWidth = 270;
const QString NoValue = QStringLiteral("—");

} // namespace

StationTile::StationTile(const QString &place, QWidget *parent)
    : QFrame(parent)
    , m_place(place)
{
    setFixedWidth(TileWidth);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    placeLabel = new QLabel(this);
    placeLabel->setObjectName(QStringLiteral("placeLabel"));
    modelLabel = new QLabel(this);
    keyLabel = new QLabel(this);
    stageLabel = new QLabel(this);
    resultLabel = new QLabel(this);
    resultLabel->setObjectName(QStringLiteral("resultLabel"));
    resultLabel->setWordWrap(true);
    closeButton = new QPushButton(tr("Убрать"), this);
    closeButton->setToolTip(tr("Модем отключён: убрать его плитку"));
    closeButton->hide();
    for (QWidget *widget : {static_cast<QWidget *>(placeLabel), static_cast<QWidget *>(modelLabel),
                            static_cast<QWidget *>(keyLabel), static_cast<QWidget *>(stageLabel),
                            static_cast<QWidget *>(resultLabel)})
        layout->addWidget(widget);
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    layout->addStretch(1);
    connect(closeButton, &QPushButton::clicked, this, [this] { emit dismissed(m_place); });

    placeLabel->setText(m_place);
    setIdentity(QString(), QString(), QString());
    stageLabel->setText(tr("Этап: ожидание"));
    setState(Waiting);
}

void StationTile::setStage(Station::Stage stage)
{
    if (hasResult() || stage == Station::Finished)
        return;
    stageLabel->setText(tr("Этап: %1").arg(stageText(stage)));
    setState(Working);
}

void StationTile::setIdentity(const QString &model, const QString &keyName, const QString &key)
{
    modelLabel->setText(tr("Модель: %1").arg(model.isEmpty() ? NoValue : model));
    keyLabel->setText(tr("%1: %2").arg(keyName.isEmpty() ? tr("Ключ") : keyName, key.isEmpty() ? NoValue : key));
}

void StationTile::setResult(const StationResult &result, const QString &expectedModel)
{
    if (!result.model.isEmpty() || !result.key.isEmpty())
        setIdentity(result.model, result.keyName, result.key);
    stageLabel->setText(tr("Этап: завершён"));
    QString words;
    switch (result.outcome) {
    case StationResult::Written:
        // Written all the same: the journal gets its result from the outbox later.
        words = result.journalPending ? tr("записан, журнал не обновлён") : tr("записан и проверен");
        setState(Written);
        break;
    case StationResult::Failed:
        words = result.reason;
        setState(Failed);
        break;
    case StationResult::Refused:
        // The usual refusal on a mixed line: said shortly, the model is on the tile already.
        words = !result.model.isEmpty() && result.model != expectedModel ? tr("другая модель — не тронут")
                                                                        : result.reason;
        setState(Refused);
        break;
    }
    if (result.row > 0)
        words += tr(" (строка таблицы %1)").arg(result.row);
    resultLabel->setText(words);
    resultLabel->setToolTip(result.reason);
}

void StationTile::setLeft()
{
    m_left = true;
    placeLabel->setText(tr("%1 — отключён").arg(m_place));
    closeButton->show();
}

QString StationTile::summary() const
{
    return QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
            .arg(m_place, modelLabel->text(), keyLabel->text(), stageLabel->text(), stateName(m_state),
                 resultLabel->text());
}

QString StationTile::stageText(Station::Stage stage)
{
    return Station::stageText(stage);
}

QString StationTile::stateName(State state)
{
    static const char *const names[] = {"waiting", "working", "written", "failed", "refused"};
    return QLatin1String(names[state]);
}

QString StationTile::styleSheet()
{
    // Green, red and grey are backed by words on the tile: colour is never the only sign.
    return QStringLiteral(
        "StationTile {border: 1px solid #9E9E9E;border-radius: 4px;background: #FFFFFF;}"
        "StationTile[state=\"working\"] {background: #E3F2FD;border-color: #1E88E5;}"
        "StationTile[state=\"written\"] {background: #C8E6C9;border-color: #2E7D32;}"
        "StationTile[state=\"failed\"] {background: #FFCDD2;border-color: #C62828;}"
        "StationTile[state=\"refused\"] {background: #E0E0E0;border-color: #757575;}"
        "StationTile QLabel#placeLabel {font-weight: bold;}"
        "StationTile[state=\"written\"] QLabel#resultLabel {color: #1B5E20;font-weight: bold;}"
        "StationTile[state=\"failed\"] QLabel#resultLabel {color: #B71C1C;font-weight: bold;}"
        "StationTile[state=\"refused\"] QLabel#resultLabel {color: #424242;}");
}

void StationTile::setState(State state)
{
    m_state = state;
    setProperty(StateProperty, stateName(state));
    // A property selector is matched when the style polishes the widget.
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(resultLabel)}) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}
