// A scratch folder for one test (removed with everything in it) and a
// peer-program command that must succeed: what the metadata tests make
// their pictures with.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/tools/tool_tree.h"

namespace tooltest {

class Scratch {
 public:
  explicit Scratch(const std::string& prefix = "pw-metadata") {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Scratch() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void MustRun(const std::string& command) {
  int status = 0;
  const std::string out = Shell(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << ": " << out;
}

}  // namespace tooltest
