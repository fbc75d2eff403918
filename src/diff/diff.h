// quarnel-diff: two copies of a database compared record by record.
#pragma once

namespace quarnel::diff {

// Runs quarnel-diff with this command line; returns the exit status.
int run(int argc, char** argv);

// Makes the next run start afresh (for running it in-process, as the tests do).
void reset();

}  // namespace quarnel::diff
