// The checker's view of the integrity engine: the engine's names in the checker's
// namespace, and the summary the checker prints after the findings.
#pragma once

#include "core/integrity/integrity.h"

namespace quarnel::check {

using integrity::context;
using integrity::data_file;
using integrity::file_name;
using integrity::finding;
using integrity::kind;
using integrity::kind_count;
using integrity::kind_named;
using integrity::kinds;
using integrity::options;
using integrity::set_name;
using integrity::type_counts;
using integrity::type_name;

// Prints the summary (text or JSON), then the hints.
void print_summary(const context& c);

}  // namespace quarnel::check
