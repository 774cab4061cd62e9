#ifndef FAKEDFU_H
#define FAKEDFU_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The flashing-tool stand-in, tests/helpers/fakedfu, and the files it keeps in the working directory.
namespace FakeDfu {

// Links the stand-in as ./<appBaseName>.dll, where the program runs its tool.
bool install();
// Takes it away again: the program then finds no tool.
bool uninstall();
// Makes it misbehave in one way on every command, or only on "read" or "flash".
bool setFault(const QString &fault, const QString &command = QString());

// The EEPROM image it serves, ./eeprom.bin.
QByteArray eeprom();
bool setEeprom(const QByteArray &image);

// What it was asked to do: its command lines and the text of each write.
struct Runs
{
    QStringList commands;
    QList<QByteArray> inputs;
};
Runs runs();

} // namespace FakeDfu

#endif // FAKEDFU_H
