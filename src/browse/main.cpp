// quarnel-browse's entry: keeps the standard descriptors taken, then serves the view.
#include "browse/browse.h"
#include "core/common/fd.h"

int main(int argc, char** argv) {
  if (!quarnel::hold_std_fds()) return 2;
  return quarnel::browse::run(argc, argv);
}
