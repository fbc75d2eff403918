// The repair's entry: keeps the standard descriptors taken, then runs the repair.
#include "core/common/fd.h"
#include "repair/repair.h"

int main(int argc, char** argv) {
  if (!quarnel::hold_std_fds()) return 2;
  return quarnel::repair::run(argc, argv);
}
