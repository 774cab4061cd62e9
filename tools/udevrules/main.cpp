// Prints the udev rules that open every DFU bootloader of the chip table to the logged-in user.
#include <cstdio>
#include <string>
#include <vector>

#include "model/dfutarget.h"

int main()
{
    // Chips share bootloader ids; one rule per id, under a comment naming its chips.
    std::vector<quint32> ids;
    std::vector<std::string> chips;
    for (int i = 0; dfuTargets[i].name; ++i) {
        const quint32 id = quint32(dfuTargets[i].vendorId) << 16 | dfuTargets[i].productId;
        std::size_t at = 0;
        while (at < ids.size() && ids[at] != id)
            ++at;
        if (at == ids.size()) {
            ids.push_back(id);
            chips.emplace_back();
        } else {
            chips[at] += ", ";
        }
        chips[at] += dfuTargets[i].name;
    }

    std::printf("# Gives the logged-in user access to the Atmel DFU bootloaders that SetupDevice\n"
                "# reads and writes. Made from the program's chip table when it is built.\n");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::printf("\n# %s\n", chips[i].c_str());
        std::printf("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                    "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                    unsigned(ids[i] >> 16), unsigned(ids[i] & 0xFFFF));
    }
    return 0;
}
