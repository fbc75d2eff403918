// The checker's view of the integrity engine: the engine's names in the checker's
// namespace, and the summary the checker prints after the findings.
#pragma once

#include "core/integrity/integrity.h"

namespace quarnel::check {

using namespace integrity;

// Prints the summary (text or JSON), then the hints.
void print_summary(const context& c);

}  // namespace quarnel::check
