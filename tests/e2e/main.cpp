/*
 * Hands the process arguments to runGuiTests and returns its result as the exit status.
 */
#include "support/GuiTestMain.h"

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
