// Runs a test body in a child process, for tests that set process-wide once-only state (the
// product record, lists built on first use). The child's exit status carries its failures.
// The child is a fresh run of the test program (not a fork of this one), so once-only state
// that earlier tests of the same run have filled does not carry into it.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// IN_CHILD_SAYING also expects the child's standard error to match a regular expression.
#define IN_CHILD_SAYING(body, stderr_regex)                               \
  do {                                                                    \
    const std::string in_child_style_ = GTEST_FLAG_GET(death_test_style); \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                       \
    EXPECT_EXIT(                                                          \
        {                                                                 \
          body;                                                           \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);               \
        },                                                                \
        ::testing::ExitedWithCode(0), stderr_regex);                      \
    GTEST_FLAG_SET(death_test_style, in_child_style_);                    \
  } while (0)

#define IN_CHILD(body) IN_CHILD_SAYING(body, "")
