/*
 * Shows one modem's progress as a framed tile whose labels, mark and colour follow a small state
 * value. A tile goes from waiting to working through setStage and takes its outcome through
 * setResult, after which further stages are ignored. setState changes the state, the mark and the
 * dynamic property the style sheet selects on together, so they cannot drift apart. Unplugging is
 * tracked apart from the state, so a finished tile keeps its result. The tile does not remove
 * itself: it emits dismissed with its bus place and leaves the removal to the receiver.
 */
#include "stationtile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVariant>
#include <QVBoxLayout>

namespace {

const QString NoValue = QStringLiteral("—");
// The key value and the result are read from across the bench: this much larger than the rest.
const qreal LargeType = 1.5;

// Scales the label's own font, so it expects a font sized in points: pointSizeF gives -1 for one
// sized in pixels.
void enlarge(QLabel *label)
{
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * LargeType);
    font.setBold(true);
    label->setFont(font);
}

} // namespace

StationTile::StationTile(const QString &place, const QString &socket, const QString &name, QWidget *parent)
    : QFrame(parent)
    , m_place(place)
    , m_socket(socket)
    , m_name(name)
{
    setFrameShape(QFrame::StyledPanel);
    // The window gives every tile the width of its column.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    placeLabel = new QLabel(this);
    // styleSheet picks labels by object name, so renaming placeLabel, markLabel or resultLabel
    // here would silently drop their rules.
    placeLabel->setObjectName(QStringLiteral("placeLabel"));
    modelLabel = new QLabel(this);
    keyNameLabel = new QLabel(this);
    keyLabel = new QLabel(this);
    keyLabel->setObjectName(QStringLiteral("keyLabel"));
    enlarge(keyLabel);
    stageLabel = new QLabel(this);
    markLabel = new QLabel(this);
    markLabel->setObjectName(QStringLiteral("markLabel"));
    enlarge(markLabel);
    resultLabel = new QLabel(this);
    resultLabel->setObjectName(QStringLiteral("resultLabel"));
    resultLabel->setWordWrap(true);
    closeButton = new QPushButton(tr("Убрать"), this);
    closeButton->setToolTip(tr("Модем отключён: убрать его плитку"));
    closeButton->hide();
    auto *top = new QHBoxLayout;
    top->addWidget(placeLabel, 1);
    top->addWidget(modelLabel);
    top->addWidget(closeButton);
    layout->addLayout(top);
    auto *middle = new QHBoxLayout;
    middle->setSpacing(8);
    middle->addWidget(keyNameLabel, 1);
    middle->addWidget(stageLabel);
    layout->addLayout(middle);
    layout->addWidget(keyLabel);
    layout->addWidget(markLabel);
    layout->addWidget(resultLabel);
    connect(closeButton, &QPushButton::clicked, this, [this] { emit dismissed(m_place); });

    showPlace();
    // Empty strings mean not known yet: setIdentity turns them into dashes and the general word
    // for the key.
    setIdentity(QString(), QString(), QString());
    stageLabel->setText(tr("Этап: ожидание"));
    setState(Waiting);
}

void StationTile::showPlace()
{
    placeLabel->setText(m_left ? tr("%1 — отключён").arg(m_name) : m_name);
    placeLabel->setToolTip(tr("Гнездо %1, сейчас %2").arg(m_socket, m_place));
}

void StationTile::setStage(Station::Stage stage)
{
    // Finished brings no outcome with it, that comes through setResult; and a stage reported after
    // the result must not turn the tile back to Working.
    if (hasResult() || stage == Station::Finished)
        return;
    stageLabel->setText(tr("Этап: %1").arg(stageText(stage)));
    setState(Working);
}

void StationTile::setIdentity(const QString &model, const QString &keyName, const QString &key)
{
    // Kept raw, possibly empty, because the window matches failed tiles by this value; only the
    // displayed texts get a dash.
    m_key = key;
    m_model = tr("Модель: %1").arg(model.isEmpty() ? NoValue : model);
    m_keyText = tr("%1: %2").arg(keyName.isEmpty() ? tr("Ключ") : keyName, key.isEmpty() ? NoValue : key);
    // The value is what the eye looks for; its name and the model are said small.
    modelLabel->setText(model.isEmpty() ? NoValue : model);
    modelLabel->setToolTip(m_model);
    keyNameLabel->setText(keyName.isEmpty() ? tr("Ключ") : keyName);
    keyLabel->setText(key.isEmpty() ? NoValue : key);
    keyLabel->setToolTip(m_keyText);
}

void StationTile::setResult(const StationResult &result, const QString &expectedModel)
{
    // A result that carries neither model nor key leaves the identity shown earlier in place.
    if (!result.model.isEmpty() || !result.key.isEmpty())
        setIdentity(result.model, result.keyName, result.key);
    stageLabel->setText(tr("Этап: завершён"));
    // The outcome says it in large type.
    stageLabel->hide();
    QString words;
    switch (result.outcome) {
    case StationResult::Written:
        if (!result.conflict.isEmpty()) {
            // The modem holds its values, and so does another: the operator must pick one of them.
            words = tr("записан, но %1").arg(result.conflict);
            setState(Conflict);
            break;
        }
        // Written all the same: the journal gets its result from the outbox later.
        words = result.journalPending ? tr("записан, журнал не обновлён") : tr("записан и проверен");
        setState(Written);
        break;
    case StationResult::Failed:
        words = result.reason;
        setState(Failed);
        break;
    // The short wording needs a model that is known and differs from the expected one; with an
    // empty model the reason itself is shown.
    case StationResult::Refused:
        // The usual refusal on a mixed line: said shortly, the model is on the tile already.
        words = !result.model.isEmpty() && result.model != expectedModel ? tr("другая модель — не тронут")
                                                                        : result.reason;
        setState(Refused);
        break;
    }
    // Zero or less stands for no table row, and then nothing is added.
    if (result.row > 0)
        words += tr(" (строка таблицы %1)").arg(result.row);
    resultLabel->setText(words);
    // The short wordings leave the reason out, so the tool tip carries it in full.
    resultLabel->setToolTip(result.reason.isEmpty() ? words : result.reason);
}

void StationTile::setLeft()
{
    // The state stays as it was: hasResult and the colour still tell how the modem ended.
    m_left = true;
    showPlace();
    closeButton->show();
}

QString StationTile::summary() const
{
    // This form of arg fills all the markers in one pass, so a "%1" inside a name or key is not
    // taken for a marker.
    return QStringLiteral("%1 [%2] | %3 | %4 | %5 | %6 | %7")
            .arg(m_name, m_place, m_model, m_keyText, stageLabel->text(), stateName(m_state),
                 resultLabel->text());
}

QString StationTile::stageText(Station::Stage stage)
{
    return Station::stageText(stage);
}

QString StationTile::mark(State state)
{
    switch (state) {
    case Written:
        return QStringLiteral("✓ ЗАПИСАН");
    case Failed:
        return QStringLiteral("✗ ОШИБКА");
    case Refused:
        return QStringLiteral("— ОТКАЗ");
    case Conflict:
        return QStringLiteral("⚠ КОНФЛИКТ");
    case Waiting:
    case Working:
        break;
    }
    return QStringLiteral("…");
}

QString StationTile::stateName(State state)
{
    // Indexed by the enum value, so the order must follow State: Written is 2 and gives "written".
    // The names also stand in styleSheet's selectors and must change together with them.
    static const char *const names[] = {"waiting", "working", "written", "failed", "refused", "conflict"};
    return QLatin1String(names[state]);
}

// The selectors compare the state property with the words of stateName. Waiting has no rule of its
// own and keeps the white base.
QString StationTile::styleSheet()
{
    // Green, red and grey are backed by a mark and words on the tile: colour is never the only sign.
    return QStringLiteral(
        "StationTile {border: 1px solid #9E9E9E;border-radius: 4px;background: #FFFFFF;}"
        "StationTile[state=\"working\"] {background: #E3F2FD;border-color: #1E88E5;}"
        "StationTile[state=\"written\"] {background: #C8E6C9;border-color: #2E7D32;}"
        "StationTile[state=\"failed\"] {background: #FFCDD2;border-color: #C62828;}"
        "StationTile[state=\"refused\"] {background: #E0E0E0;border-color: #757575;}"
        "StationTile[state=\"conflict\"] {background: #FFE0B2;border-color: #E65100;}"
        "StationTile QLabel#placeLabel, StationTile QLabel#resultLabel {font-weight: bold;}"
        "StationTile[state=\"written\"] QLabel#resultLabel, StationTile[state=\"written\"] QLabel#markLabel "
        "{color: #1B5E20;}"
        "StationTile[state=\"failed\"] QLabel#resultLabel, StationTile[state=\"failed\"] QLabel#markLabel "
        "{color: #B71C1C;}"
        "StationTile[state=\"refused\"] QLabel#resultLabel, StationTile[state=\"refused\"] QLabel#markLabel "
        "{color: #424242;}"
        "StationTile[state=\"conflict\"] QLabel#resultLabel, StationTile[state=\"conflict\"] QLabel#markLabel "
        "{color: #BF360C;}");
}

void StationTile::setState(State state)
{
    m_state = state;
    setProperty(StateProperty, stateName(state));
    markLabel->setText(mark(state));
    // A property selector is matched when the style polishes the widget.
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(resultLabel),
                            static_cast<QWidget *>(markLabel)}) {
        // The two labels have rules that hang on the tile's state, so they are polished again
        // along with it.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}
