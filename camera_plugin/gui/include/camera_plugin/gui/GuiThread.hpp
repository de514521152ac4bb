#pragma once
// The plug-in's GUI thread. The console runs no Qt event loop, so the
// plug-in's widgets live on a thread of their own, started with the first
// form: it owns the QApplication and runs its event loop until the process
// ends. Work for the widgets is carried to it and waited for; live
// video keeps playing while the console's thread is busy.
#include <functional>

namespace camera {

// Runs lWork on the GUI thread (at once when called there) and waits for it;
// an exception it raises is raised here.
void RunOnGuiThread(const std::function<void()>& lWork);
// True on the GUI thread.
bool OnGuiThread();

}  // namespace camera
