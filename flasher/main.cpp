// Flashing tool of SetupDevice: reads and writes a modem's EEPROM through avrdude or dfu-programmer.
#include <QCoreApplication>

#include "dfutool.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DfuTool tool;
    return tool.run(app.arguments().mid(1));
}
