#include <gtest/gtest.h>

#include "driver/cmdline.h"

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

class SplitCommandLineCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineCases, Splits) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineCases,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"   \t ", {}}, SplitCase{"a  b\tc", {"a", "b", "c"}},
        // Blanks are the bytes 0x01 to 0x20.
        SplitCase{"\x01" "a\x1f" "b", {"a", "b"}},
        SplitCase{"\"a b\" c", {"a b", "c"}},
        // A quoted argument ends at its closing quote; what follows starts anew.
        SplitCase{"\"a b\"c", {"a b", "c"}},
        // A quote inside a plain argument is an ordinary byte.
        SplitCase{"a\"b c\"", {"a\"b", "c\""}},
        // Without its closing quote the argument runs to the end.
        SplitCase{"/destpath \"C:\\Program Files\\x", {"/destpath", "C:\\Program Files\\x"}},
        // The byte after the opening quote belongs to the argument, even a quote.
        SplitCase{"\"\"x\" y", {"\"x", "y"}}, SplitCase{"\"\"", {"\""}}, SplitCase{"\"", {}},
        // Bytes above 0x7F are ordinary, also first.
        SplitCase{"\xc4rger /x \"\xe9t\xe9\"", {"\xc4rger", "/x", "\xe9t\xe9"}}));

TEST(MaskCommandLineSecrets, HidesThePasswordValueOnly) {
  std::vector<std::string> secrets;
  EXPECT_EQ(MaskCommandLineSecrets("/update /updsvcuser adm -UPDSVCPWD \"p w\" /silent", &secrets),
            "/update /updsvcuser adm -UPDSVCPWD \"***\" /silent");
  EXPECT_EQ(secrets, std::vector<std::string>{"p w"});
  EXPECT_EQ(MaskCommandLineSecrets("/updsvcpwd", nullptr), "/updsvcpwd");
}

}  // namespace
