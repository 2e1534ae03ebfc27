#include "QtMessagePump.h"

#include <QCoreApplication>

#include "MessagePump.h"

namespace {
// A plain function, so that the std::function in the pump hook stores it
// inline and a call costs one indirect call on top of processEvents().
void DrainQtEvents()
{
    QCoreApplication::processEvents();
}
}  // namespace

void InstallQtMessagePump()
{
    SetMessagePump(&DrainQtEvents);
}
