// Program entry: the application object, the one wizard window, the event loop.
#include <QApplication>

#include "WizardWindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    dbw::gui::WizardWindow window;
    window.show();
    return QApplication::exec();
}
