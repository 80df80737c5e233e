#pragma once
// GoogleTest names for table cases: the case's own description with everything but letters
// and digits turned into "_", as test names allow.
#include <cctype>
#include <string>

inline std::string CaseName(std::string text) {
  for (auto& ch : text)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return text;
}

// For INSTANTIATE_TEST_SUITE_P over cases that carry a `what` description.
struct NameByWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.what);
  }
};
