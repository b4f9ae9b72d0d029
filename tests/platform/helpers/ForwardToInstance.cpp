// A second start of the program as far as the one-instance rule goes: claims the instance socket given as
// the first argument with the remaining arguments, and exits with 0 when it handed them to a running
// instance, 3 when it became the instance itself.
#include "platform/SingleInstance.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto arguments = app.arguments().mid(1);
    quorvel::SingleInstance instance(arguments.takeFirst());
    return instance.claim(arguments) == quorvel::SingleInstance::Role::Forwarded ? 0 : 3;
}
