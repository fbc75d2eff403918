// quarnel-diff's entry: keeps the standard descriptors taken, then compares.
#include "core/common/fd.h"
#include "diff/diff.h"

int main(int argc, char** argv) {
  if (!quarnel::hold_std_fds()) return 2;
  return quarnel::diff::run(argc, argv);
}
