// The Qt dispatcher for TThread::Synchronize: queued methods run on the thread of the
// application object, from its event loop.
#pragma once

namespace orv::vcl {

// Installs the dispatcher for the existing QCoreApplication (call on its thread, after creating
// it). It removes itself when the application object is destroyed. Calling it again does nothing.
void InstallQtSynchronizer();

}  // namespace orv::vcl
