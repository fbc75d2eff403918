// quarnel-browse: a read-only view of a database served to a web browser on this machine.
#pragma once

namespace quarnel::browse {

// Runs quarnel-browse with this command line; returns the exit status.
int run(int argc, char** argv);

}  // namespace quarnel::browse
