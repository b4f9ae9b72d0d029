// Another program on the test's X display, run by the program's desktop tests:
//   quorvel_desktop_helper own TYPE=VALUE...   owns the clipboard with these types (all at once, as a
//   password
//                                              manager's marked copy would be) until it is killed
//   quorvel_desktop_helper grab                holds Super+Shift+V as its own global shortcut until killed
//   quorvel_desktop_helper shot FILE           saves what the screen shows as a PNG and ends
// It prints "ready" once it holds what it was asked for.
#include "platform/linux/X11HotKey.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("own")) {
        auto* data = new QMimeData;
        for (const QString& entry : arguments.mid(1)) {
            const qsizetype split = entry.indexOf(QLatin1Char('='));
            data->setData(entry.left(split), entry.mid(split + 1).toUtf8());
        }
        QGuiApplication::clipboard()->setMimeData(data);
    } else if (arguments.value(0) == QLatin1String("grab")) {
        static quorvel::X11HotKey hotKey;
        if (!hotKey.registerKey(QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V))) {
            return 1;
        }
    } else if (arguments.value(0) == QLatin1String("shot") && arguments.size() == 2) {
        return QGuiApplication::primaryScreen()->grabWindow(0).save(arguments[1]) ? 0 : 1;
    } else {
        return 2;
    }
    out << "ready" << Qt::endl;
    return app.exec();
}
