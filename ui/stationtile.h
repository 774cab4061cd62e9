#ifndef STATIONTILE_H
#define STATIONTILE_H

#include <QFrame>

#include "link/station.h"

class QLabel;
class QPushButton;

// One socket of the station's hub and the modem in it: the socket's name, the model, the key value and the
// result in large type with a mark and a colour, read from across the bench.
class StationTile : public QFrame
{
    Q_OBJECT
public:
    // How the tile is coloured: the style sheet picks its background by this property.
    static constexpr const char *StateProperty = "state";
    // Conflict: written, but its table row had gone into another modem too.
    enum State { Waiting, Working, Written, Failed, Refused, Conflict };

    // socket: the hub's port path ("1-2.3"), the tile's lasting name; name: what the operator calls it.
    StationTile(const QString &place, const QString &socket, const QString &name, QWidget *parent = nullptr);

    // The bus place of the modem in the socket now; it changes at every plug.
    QString place() const { return m_place; }
    QString socket() const { return m_socket; }
    QString key() const { return m_key; }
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
    // The outcome in large type behind its mark (✓, ✗, — or ⚠): read where the words below are not.
    static QString mark(State state);
    // The state's name as the style sheet and the log know it.
    static QString stateName(State state);
    // The rules that colour tiles by their state.
    static QString styleSheet();

signals:
    // The user closed the tile of a modem that left.
    void dismissed(const QString &place);

private:
    void setState(State state);

    void showPlace();

    QString m_place;
    QString m_socket;
    QString m_name;
    QString m_key;
    // The model and key as the log says them, "Модель: KVG100", "Серийный номер: 1000…".
    QString m_model;
    QString m_keyText;
    State m_state = Waiting;
    bool m_left = false;
    QLabel *placeLabel;
    QLabel *modelLabel;
    QLabel *keyNameLabel;
    QLabel *keyLabel;
    QLabel *stageLabel;
    QLabel *markLabel;
    QLabel *resultLabel;
    QPushButton *closeButton;
};

#endif // STATIONTILE_H
