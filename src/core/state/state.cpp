// The one reset of the core's process-wide state.
#include "core/state/state.h"

#include "core/common/out.h"
#include "core/country/ctb.h"
#include "core/dictionary/dict.h"
#include "core/dictionary/names.h"
#include "core/status/status.h"

namespace quarnel {

void core_reset() {
  out_reset();
  db_status = 0;
  tables_reset();
  names_reset();
  ctb_reset();
}

}  // namespace quarnel
