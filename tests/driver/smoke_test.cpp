/*
 * Runs quarnel once without arguments in a fresh temporary directory and compares its exit status
 * and both output streams with the expected ones.
 */
#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "fixture/run.h"

namespace quarnel::fixture {
namespace {

// The usage text counts as an error: status 1, everything on standard error, banner first, and
// standard output left empty.
TEST(Driver, NoArgumentsPrintsBannerAndUsage) {
  temp_dir dir;
  run_result r = run_quarnel({}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(banner) +
                       "usage: quarnel [-x] [-f] [-h] [-rN] dbname filename\n"
                       "    where   -x selects hex output only (no formatted output)\n"
                       "            -f selects formatted output only (no hex output)\n"
                       "            -h selects header info only (no field info)\n"
                       "            -r prints record at slot N only\n"
                       "Default is both formatted and hex print of entire file.\n"
                       "To see list of data files, omit filename from command line.\n");
}

}  // namespace
}  // namespace quarnel::fixture
