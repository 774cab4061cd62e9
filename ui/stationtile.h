#ifndef STATIONTILE_H
#define STATIONTILE_H

#include <QFrame>

#include "link/station.h"

class QLabel;
class QPushButton;

// One modem on the station's bus: its place, model, key value, stage and, at the end, its result in
// colour and words.
class StationTile : public QFrame
{
    Q_OBJECT
public:
    // How the tile is coloured: the style sheet picks its background by this property.
    static constexpr const char *StateProperty = "state";
    enum State { Waiting, Working, Written, Failed, Refused };

    explicit StationTile(const QString &place, QWidget *parent = nullptr);

    QString place() const { return m_place; }
    State state() const { return m_state; }
    bool hasResult() const { return m_state >= Written; }
    // Whether the modem was unplugged.
    bool hasLeft() const { return m_left; }

    void setStage(Station::Stage stage);
    void setIdentity(const QString &model, const QString &keyName, const QString &key);
    // The result; a refusal of a modem of another model than expectedModel is told in a word of its own.
    void setResult(const StationResult &result, const QString &expectedModel);
    // The modem was unplugged: the tile says so and offers to be closed.
    void setLeft();

    // What the tile shows, on one line, for the log.
    QString summary() const;

    // The words of a stage.
    static QString stageText(Station::Stage stage);
    // The state's name as the style sheet and the log know it.
    static QString stateName(State state);
    // The rules that colour tiles by their state.
    static QString styleSheet();

signals:
    // The user closed the tile of a modem that left.
    void dismissed(const QString &place);

private:
    void setState(State state);

    QString m_place;
    State m_state = Waiting;
    bool m_left = false;
    QLabel *placeLabel;
    QLabel *modelLabel;
    QLabel *keyLabel;
    QLabel *stageLabel;
    QLabel *resultLabel;
    QPushButton *closeButton;
};

#endif // STATIONTILE_H
