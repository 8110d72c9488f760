// Headless Chromium for the tests of pages served on loopback: a fresh
// profile, nothing that reaches outside the machine, and a few seconds of
// virtual time for the page (its scripts, a first fetch). `what` is
// --dump-dom (the rendered DOM on standard output) or --screenshot=PATH;
// `window` is WIDTH,HEIGHT. scripts/lib/packages.sh installs it.
#pragma once

#include <string>

#include "support/failure.h"
#include "support/run_program.h"
#include "support/test_env.h"

namespace zurt::test {

inline Outcome Chromium(const std::string& url, const std::string& what, const TempDir& work,
                        const std::string& window = "1920,1080") {
  ProcessSpec spec;
  spec.program = "chromium";
  spec.args = {"--headless",
               "--no-sandbox",
               "--disable-gpu",
               "--disable-quic",
               "--no-first-run",
               "--disable-background-networking",
               "--disable-component-update",
               "--disable-sync",
               "--user-data-dir=" + (work.path() / ("profile" + std::to_string(FreePort()))).string(),
               "--window-size=" + window,
               "--virtual-time-budget=3000",
               what,
               url};
  spec.workingDir = work.path().string();
  Outcome o = RunProgram(spec, std::chrono::seconds(120));
  if (o.code != 0)
    ReportFailure(Severity::Error, "chromium " + what + " (scripts/lib/packages.sh installs it)\n" + o.err);
  return o;
}

}  // namespace zurt::test
