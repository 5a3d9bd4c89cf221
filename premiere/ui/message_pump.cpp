// Window messages during an export: between frames and audio chunks the export runs the
// host's pending events on its own thread, so that the host's windows (and its progress and
// cancel controls) stay alive. Only where the host has a Qt application.
#include <QCoreApplication>

#include "premiere/frame_pump.h"
#include "premiere/ui/perf_dialog.h"

namespace prem {

void dispatch_host_events()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void install_message_pump()
{
    set_message_pump_routine(dispatch_host_events);
}

}  // namespace prem
