// The operator's verbs of the service program, run beside the workers from
// a console. Each takes the words after the verb and returns the exit status;
// answers go to standard output, a failure to standard error as one line.
//
//   status [--json]                       the processes and every location at a glance;
//                                         0 all running and flowing, 2 a location blocked,
//                                         3 a worker down (also when blocked), 1 state unreadable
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

namespace zurt {

int StatusCommand(const std::vector<std::string>& args);
int ParkCommand(const std::vector<std::string>& args);
int ParkedCommand(const std::vector<std::string>& args);
int RequeueCommand(const std::vector<std::string>& args);
int SeedCommand(const std::vector<std::string>& args);
int VerifyCommand(const std::vector<std::string>& args);
int DigestCommand(const std::vector<std::string>& args);
int ConflictsCommand(const std::vector<std::string>& args);

// What the verbs share: an answer to standard output, flushed at once, and
// a failure as one line "zurtsync VERB: REASON" on standard error (returns 1).
void SayToOperator(const std::string& text);
int FailCommand(const char* verb, const std::string& reason);

// "hace 5 minutos": the time since `then` (RFC 3339) in words; "" when it does not read.
std::string AgeInWords(const std::string& then);

}  // namespace zurt
