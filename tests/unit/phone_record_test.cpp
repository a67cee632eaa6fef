#include <gtest/gtest.h>

#include <cmath>

#include "phone/phone.h"

namespace sontra {
namespace {

TEST(PhoneRecord, MakePhoneCopiesNameAndStartsWithoutPoints) {
  std::string name = "a";
  PhonePtr phone = make_phone(name, 80.0f);
  name = "changed";
  EXPECT_EQ(phone->name, "a");
  EXPECT_EQ(phone->duration, 80.0f);
  EXPECT_TRUE(phone->points.empty());
  free_phone(phone);
  EXPECT_EQ(phone, nullptr);
}

TEST(PhoneRecord, PointPositionIsPercentOverHundredTimesDuration) {
  PhonePtr phone = make_phone("a", 90.0f);
  append_pitch_point(*phone, 30.0f, 120.0f);
  // 30 / 100 rounds to a float a little above 0.3, so the position lands one
  // step above 27; 30 × 90 / 100 would give exactly 27.
  EXPECT_EQ(phone->points[0].position, std::nextafter(27.0f, 28.0f));
  EXPECT_EQ(phone->points[0].frequency, 120.0f);

  // Points keep the order appended, whatever their positions; clearing keeps
  // the phone usable.
  append_pitch_point(*phone, 100.0f, 90.0f);
  append_pitch_point(*phone, -10.0f, 80.0f);
  ASSERT_EQ(phone->points.size(), 3u);
  EXPECT_EQ(phone->points[1].position, 90.0f);
  EXPECT_EQ(phone->points[2].position, -9.0f);
  clear_pitch_points(*phone);
  EXPECT_TRUE(phone->points.empty());
  for (int i = 0; i < 1000; ++i) append_pitch_point(*phone, 50.0f, 100.0f);
  EXPECT_EQ(phone->points.size(), 1000u);
}

TEST(PhoneRecord, ScalePhoneStretchesTimeAndDividesFrequency) {
  PhonePtr phone = make_phone("a", 100.0f);
  append_pitch_point(*phone, 50.0f, 120.0f);
  scale_phone(*phone, 1.0f);
  EXPECT_EQ(phone->duration, 100.0f);
  EXPECT_EQ(phone->points[0].position, 50.0f);
  EXPECT_EQ(phone->points[0].frequency, 120.0f);

  scale_phone(*phone, 2.0f);
  EXPECT_EQ(phone->duration, 200.0f);
  EXPECT_EQ(phone->points[0].position, 100.0f);
  EXPECT_EQ(phone->points[0].frequency, 60.0f);

  // A division, not a multiplication by the reciprocal: 1 / 3 is inexact.
  PhonePtr third = make_phone("b", 10.0f);
  append_pitch_point(*third, 0.0f, 100.0f);
  scale_phone(*third, 3.0f);
  EXPECT_EQ(third->points[0].frequency, 100.0f / 3.0f);
}

}  // namespace
}  // namespace sontra
