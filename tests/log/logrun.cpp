// One run of the program as far as the log sees it: logs its argument once and ends.
#include <QString>

#include "files/appbasename.h"
#include "app/messagehandler.h"

int main(int argc, char *argv[])
{
    appBaseName = QStringLiteral("logtest");
    messageHandler(QtDebugMsg, QMessageLogContext(), QString::fromUtf8(argc > 1 ? argv[1] : ""));
    return 0;
}
