// One QApplication for the whole test program (offscreen platform), with the console theme, and
// a library database of the test program's own, so that no test reads or writes the user's.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "controls/theme.h"

namespace vx::test {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("VINYRA_LIBRARY_DB") == nullptr) {
      dbDir_ = std::filesystem::temp_directory_path() /
               ("vinyra-test-db-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dbDir_);
      ::setenv("VINYRA_LIBRARY_DB", (dbDir_ / "library.db").c_str(), 1);
    }
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "controls_tests";
      static char* argv[] = {name, nullptr};
      app_ = new QApplication(argc, argv);
      theme::Apply(*app_);
    }
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    if (!dbDir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dbDir_, ignored);
      ::unsetenv("VINYRA_LIBRARY_DB");
    }
  }

 private:
  QApplication* app_ = nullptr;
  std::filesystem::path dbDir_;
};

}  // namespace vx::test
