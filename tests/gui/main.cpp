#include "support/GuiTestMain.h"

#include <QtGlobal>

int main(int argc, char** argv)
{
    // The window's tests look at what it shows after a failure, not at how long
    // it waits before trying again (the net tests hold the waits): milliseconds
    // between tries keep the default number of tries without minutes of waiting.
    if (qEnvironmentVariableIsEmpty("SORVANE_RETRY_WAIT_MS"))
        qputenv("SORVANE_RETRY_WAIT_MS", "5");
    return runGuiTests(argc, argv);
}
