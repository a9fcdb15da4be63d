#pragma once
// `parrotine`: the window on Qt's event loop. Returns the exit code.

#include "app/options.h"

namespace app {

int RunWindow(char* program, const Settings& settings);

}  // namespace app
