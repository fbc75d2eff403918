// quarnel-export's entry: keeps the standard descriptors taken, then runs.
#include "core/common/fd.h"
#include "export/export.h"

int main(int argc, char** argv) {
  if (!quarnel::hold_std_fds()) return 2;  // cannot run: no descriptor could be held
  return quarnel::exporter::run(argc, argv);
}
