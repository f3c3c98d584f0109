// The start-up's own operations: the failure report and the interrupt watcher.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "infra/errors/errors.h"
#include "infra/instant/zone.h"
#include "infra/logger/logger.h"

namespace startup {

// Standard output, through the diagnostic sink.
class StdoutWriter : public logger::Writer {
public:
    void Write(std::string_view text) override;
};

// Standard error, one write per call.
class StderrWriter : public logger::Writer {
public:
    void Write(std::string_view text) override;
};

// With an error: writes "Error: <text>" to errorWriter and msg to infoWriter (one line each),
// waits 50 ms for the writers' entries and ends the process with status 1. Without one it does
// nothing.
void endAsErr(const errors::Err& err, const std::string& msg, logger::Writer& infoWriter,
              logger::Writer& errorWriter);

// The zone the service shows times in, loaded through load (the kept America/Chicago zone
// unless a test gives another loader). Its error names the zone and the tz database, so that a
// machine without tzdata is refused at start-up instead of sending times at a wrong offset.
errors::Err checkTimeZone(const std::function<errors::Res<instant::Zone>()>& load = instant::Chicago);

// Starts the interrupt watcher: from now on SIGINT runs action on the watcher's thread and then
// ends the process with status 0. Returns at once. Every other signal keeps its default effect.
void atInterruption(std::function<void()> action);

// Flushes the C streams and ends the process at once, running no destructors.
[[noreturn]] void exitNow(int status);

}  // namespace startup
