// A random source that answers from scripts, for deterministic behaviour tests. Without a
// script entry it answers the low end of the range.
#pragma once

#include <deque>

#include "mascot/MascotMotion.h"

namespace mascot::testing {

class ScriptedRandom : public MascotRandom {
 public:
  std::deque<double> reals;  // fractions 0...1 of the asked range
  std::deque<int> ints;      // values, clamped into the asked range
  double uniform(double lo, double hi) override {
    double f = 0;
    if (!reals.empty()) {
      f = reals.front();
      reals.pop_front();
    }
    return lo + f * (hi - lo);
  }
  int uniformInt(int lo, int hi) override {
    int v = lo;
    if (!ints.empty()) {
      v = ints.front();
      ints.pop_front();
    }
    return v < lo ? lo : v > hi ? hi : v;
  }
};

}  // namespace mascot::testing
