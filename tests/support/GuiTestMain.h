#pragma once

#include "gui/Desktop.h"
#include "gui/WindowLanguage.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// main() of the window tests: a real QApplication (offscreen under CTest).
// Listing the tests needs no application, so discovery works without a display.
inline int runGuiTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    std::unique_ptr<QApplication> app;
    if (!listing) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        sorvane::Desktop::prepareApplication(*app);
        // The window's own texts, whatever the language of the shell the tests run in;
        // the language tests switch it themselves.
        sorvane::WindowLanguage::apply(*app, sorvane::WindowLanguage::Language::Japanese);
    }
    return RUN_ALL_TESTS();
}
