// The benchmark's choice of mode and the scale of its bar charts.
#include <gtest/gtest.h>

#include "benchmark.h"

namespace {

TEST(Optimization, TheFastestModeIsTheFirstWithTheStrictlyLargestRate) {
  struct Case {
    uint32_t rates[kDrawingModes];
    int fastest;
  };
  const Case cases[] = {
      {{100, 200, 300}, 2}, {{300, 200, 100}, 0}, {{100, 300, 300}, 1},  // a tie keeps the lower mode
      {{300, 300, 300}, 0}, {{0, 0, 0}, 0},       {{5, 7, 6}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.fastest, FastestMode(c.rates)) << c.rates[0] << " " << c.rates[1] << " " << c.rates[2];
}

TEST(Optimization, TheChartStandsForTheFirstScaleEntryNotBelowTheLargestRate) {
  struct Case {
    uint32_t rates[kDrawingModes];
    uint32_t scale;
  };
  const Case cases[] = {
      {{0, 0, 0}, 10},          {{1, 2, 3}, 10},          {{100, 40, 7}, 100},
      {{101, 0, 0}, 250},       {{0, 0, 999999}, 1000000},
      {{1000001, 0, 0}, 750000},  // beyond the table: 3/4 of the largest
      {{4000000000u, 1, 1}, 3000000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.scale, ChartScale(c.rates)) << c.rates[0] << " " << c.rates[2];
}

}  // namespace
