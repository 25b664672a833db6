#include "i18n/i18n.h"

#include <gtest/gtest.h>

TEST(I18n, UnknownIdNamesTheId) {
  EXPECT_EQ(i18n::t("no-such-id"), "No localization for id: \"no-such-id\"");
}
