#include "app/SorvaneUnit.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The program reads no argument: Qt is given the program name alone.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("sorvane"), nullptr};
    QApplication app(qtArgc, qtArgv);
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral("sorvane")));

    TForm1 form;
    Form1 = &form;
    form.show();
    return app.exec();
}
