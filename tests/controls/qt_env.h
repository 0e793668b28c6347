// One QApplication for the whole test program (offscreen platform), with the console theme.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "controls/theme.h"

namespace vx::test {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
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
  }

 private:
  QApplication* app_ = nullptr;
};

}  // namespace vx::test
