/*
 * Registers one QtEnvironment with gtest, which takes ownership of it.
 */
#include "qt_env.h"

static ::testing::Environment* const kQtEnv =
    ::testing::AddGlobalTestEnvironment(new vx::test::QtEnvironment);
