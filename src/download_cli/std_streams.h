// The standard streams of Quillo's process, made safe before anything else
// is opened or written.
#pragma once

// Standard input, output and error are open (on the null device where they
// were not, so that no port or file takes their numbers and receives the log),
// and a log reader that goes away ends no action: writing to it just fails.
void guard_standard_streams();
