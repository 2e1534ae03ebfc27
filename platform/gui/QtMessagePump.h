// The message pump of the Qt GUI thread.
#pragma once

// Installs, for the calling thread (the one that owns the QApplication), a
// pump that dispatches every event pending on that thread and returns once
// none is left: one QCoreApplication::processEvents() call, which handles all
// that was pending when it began. With nothing pending it costs about a
// microsecond, so long-running work can call ProcessMessages() once per step.
void InstallQtMessagePump();
