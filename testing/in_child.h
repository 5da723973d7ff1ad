// Runs a test body in a child process, for tests that set process-wide once-only state (the
// product record, lists built on first use). The child's exit status carries its failures.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#define IN_CHILD(body)                                    \
  EXPECT_EXIT(                                            \
      {                                                   \
        body;                                             \
        std::exit(::testing::Test::HasFailure() ? 1 : 0); \
      },                                                  \
      ::testing::ExitedWithCode(0), "")
