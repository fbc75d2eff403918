// The checker's entry: keeps the standard descriptors taken, then runs the check.
#include "check/check.h"
#include "core/common/fd.h"

int main(int argc, char** argv) {
  if (!quarnel::hold_std_fds()) return 2;
  return quarnel::check::run(argc, argv);
}
