#pragma once
// Starting the toolkit's window system, which aborts the process when there
// is none to reach.

#include <QApplication>

#include <memory>

namespace blevox {

constexpr const char* kNoDisplayMessage = "blevox: cannot open a window: no display (is DISPLAY set?)";

// Whether the toolkit has somewhere to open a window: DISPLAY or
// WAYLAND_DISPLAY is set, or a platform is named (-platform NAME on the
// command line, or QT_QPA_PLATFORM), which may need no display at all.
// getenv stands in for the environment.
bool DisplayNamed(int argc, const char* const* argv, const char* (*getenv)(const char*));

// The application, or null after one line on standard error saying why
// there is none: no display. When the display named cannot be reached
// either, the toolkit gives up inside its constructor; this ends the process
// with status 1 and one line giving the toolkit's reason, where the toolkit
// would abort with a core dump. argc must outlive the application.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv);

}  // namespace blevox
