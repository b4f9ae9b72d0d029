/*
 * Tells whether a window's recorded process id is this process's own; 0 never matches.
 */
#include "platform/Workspace.h"

#include <QCoreApplication>

namespace quorvel {

bool RunningApplication::isThisProcess() const
{
    return processId != 0 && processId == QCoreApplication::applicationPid();
}

} // namespace quorvel
