// The dump tool's entry: keeps the standard descriptors taken, then runs.
#include "core/common/fd.h"
#include "quarnel/quarnel.h"

int main(int argc, char** argv) {
  if (!quarnel::hold_std_fds()) return 1;
  return quarnel::run(argc, argv);
}
