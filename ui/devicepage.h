#ifndef DEVICEPAGE_H
#define DEVICEPAGE_H

#include <QList>

class Device;
class QTabWidget;
class QWidget;

// Adds one page per tab of the model to the tab widget, with a row per parameter;
// the pages are made children of pageParent. Returns the pages added.
QList<QWidget *> buildDevicePages(QTabWidget *tabWidget, QWidget *pageParent, const Device *device);

#endif // DEVICEPAGE_H
