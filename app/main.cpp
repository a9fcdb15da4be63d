// Parrotine: the window, or with --headless the service.

#include <sys/prctl.h>

#include <cstdio>

#include "app/headless_main.h"
#include "app/options.h"
#include "app/window/window_main.h"
#include "platform/codepage.h"
#include "platform/secure_wipe.h"

int main(int argc, char** argv) {
  // No core dumps and no ptrace by other users' tools: the process holds
  // the account password.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Warnings are printed before the action is chosen, so they also appear alongside help, version
  // and error output.
  app::ParseResult parsed = app::ParseOptions(argc, argv);
  for (const std::string& warning : parsed.warnings)
    std::fprintf(stderr, "parrotine: warning: %s\n", warning.c_str());
  switch (parsed.action) {
    case app::ParseResult::kHelp:
    case app::ParseResult::kVersion:
      std::fputs(parsed.message.c_str(), stdout);
      return 0;
    case app::ParseResult::kError:
      // Parse errors go to standard error with the parser's own exit code.
      std::fputs(parsed.message.c_str(), stderr);
      return parsed.exit_code;
    case app::ParseResult::kRun:
      break;
  }
  app::Settings& settings = parsed.settings;
  // The code page is set before either mode starts. An unknown code page ends the run with code 2
  // before any login.
  if (!platform::SetAnsiCodePage(settings.codepage)) {
    std::fprintf(stderr, "parrotine: unknown code page '%s'\n", settings.codepage.c_str());
    return 2;
  }
  // RunHeadless wipes the password itself, so this path returns without a wipe here.
  if (settings.headless) return app::RunHeadless(settings);
  // The fallback name covers an argv with no entries.
  const int code = app::RunWindow(argc > 0 ? argv[0] : const_cast<char*>("parrotine"), settings);
  // The window mode leaves the settings' password to be wiped here once it returns.
  if (settings.password) platform::SecureWipe(*settings.password);
  return code;
}
