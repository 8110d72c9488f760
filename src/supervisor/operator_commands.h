// The operator's verbs of the service program, run beside the workers from
// a console. Each takes the words after the verb, already read against its
// options (commands.h), and returns the exit status; answers go to standard
// output, a failure to standard error as one line.
//
//   check [--json]                        the configuration as the workers read it, each
//                                         check OK or FALLA; 0 all pass, 1 otherwise
//   status [--json]                       the processes and every location at a glance;
//                                         0 all running and flowing, 2 a location blocked,
//                                         3 a worker down or a location not running in both
//                                         (also when blocked), 1 state unreadable
//   park NAME local|remote ID --reason TEXT  set the blocking event aside
//   parked [NAME]                         the events set aside
//   requeue NAME ID                       a parked local event back at the end of the queue
//   seed NAME [--tables t1,t2] [--resume] [--chunk ROWS]  the mirror loaded from the ERP's DBF files
//   verify NAME [--tables t1,t2] [--json] the mirror compared with them; 0 equal, 2 different, 1 unreadable
//   digest NAME [--json]                  the digests of the mirror's tables, posted to the cloud
//                                         when the location is caught up; 0 posted, 2 not posted, 1 unreadable
//   conflicts NAME [--since DATE] [--json] the remote changes that met an own change of a row, newest first
#pragma once

#include <string>
#include <vector>

#include "utils/command_line.h"

namespace zurt {

int CheckCommand(const CommandArgs& args);
int StatusCommand(const CommandArgs& args);
int ParkCommand(const CommandArgs& args);
int ParkedCommand(const CommandArgs& args);
int RequeueCommand(const CommandArgs& args);
int SeedCommand(const CommandArgs& args);
int VerifyCommand(const CommandArgs& args);
int DigestCommand(const CommandArgs& args);
int ConflictsCommand(const CommandArgs& args);

// What the verbs share: an answer to standard output, flushed at once, and
// a failure as one line "zurtsync VERB: REASON" on standard error (returns 1).
void SayToOperator(const std::string& text);
int FailCommand(const char* verb, const std::string& reason);

}  // namespace zurt
