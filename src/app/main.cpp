// Program entry: the application object, the data access, the wizard form and its window,
// the event loop until the wizard closes.
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "WizardWindow.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Database Connection wizard"));

    std::vector<dbw::Text> args;
    for (const QString& arg : QApplication::arguments()) {
        args.push_back(dbw::fromQString(arg));
    }
    args.at(0) = dbw::fromQString(QApplication::applicationFilePath());

    dbw::sqldata::QtDataAccess library;
    dbw::gui::QtDialogs dialogs;
    dbw::wizard::DBConnectForm form(
        library, dialogs,
        dbw::fromQString(QDir::toNativeSeparators(QApplication::applicationDirPath())));
    dbw::gui::WizardWindow window(form);
    dialogs.setWindow(&window);
    window.handle([&] { form.FormCreate(args); });
    if (form.closed()) {
        return 0;
    }
    window.show();
    return QApplication::exec();
}
