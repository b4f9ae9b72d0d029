// A window with one line edit, run by the X11 tests as the application a paste goes to. It prints "ready"
// once the line edit has the keyboard focus, then "text:" and the line's content after every change.
#include <QApplication>
#include <QLineEdit>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("QuorvelPasteTarget"));
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QLineEdit edit;
    edit.setWindowTitle(app.arguments().value(1, QStringLiteral("Paste target")));
    QObject::connect(&edit, &QLineEdit::textChanged,
                     [&out](const QString& text) { out << "text:" << text << Qt::endl; });
    QObject::connect(&app, &QApplication::focusChanged, [&out, &edit](QWidget*, QWidget* now) {
        if (now == &edit) {
            out << "ready" << Qt::endl;
        }
    });
    edit.show();
    edit.activateWindow();
    return app.exec();
}
