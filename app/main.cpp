// Parrotine: the window, or with --headless the service.

#include <cstdio>

#include "app/headless_main.h"
#include "app/options.h"
#include "app/window/window_main.h"
#include "platform/codepage.h"

int main(int argc, char** argv) {
  const app::ParseResult parsed = app::ParseOptions(argc, argv);
  switch (parsed.action) {
    case app::ParseResult::kHelp:
    case app::ParseResult::kVersion:
      std::fputs(parsed.message.c_str(), stdout);
      return 0;
    case app::ParseResult::kError:
      std::fputs(parsed.message.c_str(), stderr);
      return parsed.exit_code;
    case app::ParseResult::kRun:
      break;
  }
  const app::Settings& settings = parsed.settings;
  if (!platform::SetAnsiCodePage(settings.codepage)) {
    std::fprintf(stderr, "parrotine: unknown code page '%s'\n", settings.codepage.c_str());
    return 2;
  }
  if (settings.headless) return app::RunHeadless(settings);
  return app::RunWindow(argc > 0 ? argv[0] : const_cast<char*>("parrotine"), settings);
}
