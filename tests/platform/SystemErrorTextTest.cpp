// System error codes in words, the code only as a detail.
#include "platform/SystemErrorText.h"

#include <gtest/gtest.h>

TEST(SystemErrorText, WordsFirstThenTheCode) {
    EXPECT_EQ(SystemErrorText(5), "access denied (error 5)");
    EXPECT_EQ(SystemErrorText(0x80040152u),
              "the port's settings are missing (was the port deleted?) (error 0x80040152)");
    EXPECT_EQ(SystemErrorText(0x80092004u),
              "not found in the certificate store (error 0x80092004)");
    EXPECT_EQ(SystemErrorText(4242), "a failure without a description here (error 4242)");
}
