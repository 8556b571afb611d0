/*
 * Runs the scenario program without arguments and expects exit status 0.
 */
#include "test_support.h"
#include <gtest/gtest.h>
TEST(Placeholder, ScenarioRuns) { EXPECT_EQ(run_child(scenario_program, {}, scratch_dir()).status, 0); }
