#pragma once
// `parrotine --headless`: the reply rules on the built-in main loop, one
// log line per event on standard error, a clean sign-off on SIGINT and
// SIGTERM. Returns the process exit code. The password in `settings` is
// wiped once the component has its copy.

#include "app/options.h"

namespace app {

int RunHeadless(Settings& settings);

}  // namespace app
