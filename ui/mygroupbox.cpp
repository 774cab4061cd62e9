/*
 * Only hands the parent, which then owns the frame, to QGroupBox.
 */
#include "mygroupbox.h"

MyGroupBox::MyGroupBox(QWidget *parent)
    : QGroupBox(parent)
{
}
