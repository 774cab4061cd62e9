#ifndef DFUTARGET_H
#define DFUTARGET_H

#include <QString>
#include <QtGlobal>

// One Atmel chip that can be programmed through its USB DFU bootloader.
struct DfuTarget
{
    const char *name;       // lower-case part name, the key of the lookup
    qint32 targetValue;
    qint32 deviceType;      // 1 8051, 2 AVR, 4 AVR32, 8 XMEGA
    quint16 productId;      // with vendorId one 32-bit word, product id in the low half
    quint16 vendorId;
    quint32 memorySize;
    quint32 bootloaderSize;
    quint32 flags;
    quint32 flashPageSize;
    quint32 eepromPageSize;
    quint32 eepromMemorySize;
};

// The 77 known chips followed by a closing row whose name is null.
extern const DfuTarget dfuTargets[];

// Number of rows before the closing row.
int dfuTargetCount();

// Index of the first row whose name equals chip ignoring case; -1 when none does.
int dfuTargetIndex(const QString &chip);

#endif // DFUTARGET_H
