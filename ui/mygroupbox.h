#ifndef MYGROUPBOX_H
#define MYGROUPBOX_H

#include <QGroupBox>

// Group frame without border or title; the application style sheet addresses it by class name.
class MyGroupBox : public QGroupBox
{
    Q_OBJECT
public:
    explicit MyGroupBox(QWidget *parent = nullptr);
};

#endif // MYGROUPBOX_H
