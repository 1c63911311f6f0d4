// The command lines the exports build, and the message to the update
// service with the rules the service applies.
#include "updlink/command.h"

#include <gtest/gtest.h>

#include <string>

#include "updlink/service_message.h"

namespace {

using updlink::Command;

TEST(Command, PiecesAppendTheirSwitchesOrNothing) {
  struct Case {
    Command command;
    const char* expected;
  };
  // Null and empty text differ for Argument: null adds nothing, while an empty string still gets
  // its space before and after. QuotedPathSwitch treats both as no path. The numbers of Part are
  // not added up as bits: were 3 to mean 1 and 2 together, their switches would appear twice. A
  // value without a switch adds nothing.
  const Case cases[] = {
      {Command("/x").Oem(""), "/x"},
      {Command("/x").Oem("Acme"), "/x /oem \"Acme\""},
      {Command("/x").Argument(nullptr), "/x"},
      {Command("/x").Argument(""), "/x  "},
      {Command("/x").Argument("/lang cze"), "/x /lang cze "},
      {Command("/x").QuotedPathSwitch("/copysfx", nullptr), "/x"},
      {Command("/x").QuotedPathSwitch("/copysfx", ""), "/x"},
      {Command("/x").QuotedPathSwitch("/copysfx", "C:\\a b\\p.vpu"),
       "/x /copysfx \"C:\\a b\\p.vpu\" "},
      {Command().Part(1).Part(2).Part(4).Part(3).Part(0), " /updatevps /updatenews /updatenpd"},
      {Command().Silent(1).Silent(2).Silent(0).Silent(3), " /silent /verysilent"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.command.Get(), c.expected);
}

TEST(Command, KeptSwitchesOfACallersCommandLine) {
  struct Case {
    const char* line;
    const char* oem;
    std::uint32_t silent;
    bool noReboot;
    const char* text;
  };
  // A dash serves as well as a slash, and case does not matter. Unknown switches are dropped. The
  // stronger silent level wins wherever it stands: "/verysilent /silent" gives 2. An /oem without
  // a name is as good as none. Text() writes the switches in an order of its own, with a space in
  // front so it can be appended.
  const Case cases[] = {
      {"", "", 0, false, ""},
      {"/msi", "", 0, false, ""},
      {"/oem \"Acme Corp\" -SILENT /x", "Acme Corp", 1, false, " /oem \"Acme Corp\" /silent"},
      {"/verysilent /silent /NoReboot", "", 2, true, " /noreboot /verysilent"},
      {"/oem", "", 0, false, ""},
  };
  for (const Case& c : cases) {
    updlink::KeptSwitches kept = updlink::KeptSwitchesOf(c.line);
    EXPECT_EQ(kept.oem, c.oem) << c.line;
    EXPECT_EQ(kept.silent, c.silent) << c.line;
    EXPECT_EQ(kept.noReboot, c.noReboot) << c.line;
    EXPECT_EQ(kept.Text(), c.text) << c.line;
  }
}

TEST(Command, SplitsAsSetupDoes) {
  using V = std::vector<std::string>;
  // A closing quote ends a word even without a space, so "b c" is followed at once by d"e, where
  // the quote inside an unquoted word is an ordinary character. In ""x" the first quote opens the
  // word and the second belongs to it, which gives "x with its quote. An open quote runs to the
  // end of the line.
  EXPECT_EQ(updlink::SplitCommandLine(" /a  \"b c\"d\"e \"\"x\" \"open"),
            (V{"/a", "b c", "d\"e", "\"x", "open"}));
  // A tab separates like a space. Bytes from 0x80 up are negative in a signed char, so a plain
  // comparison with the space would take them for blanks and lose them.
  EXPECT_EQ(updlink::SplitCommandLine("\t\"\xC4nderung\" \x80x"), (V{"\xC4nderung", "\x80x"}));
  // A lone quote opens a word that has no characters, and no empty word is returned for it.
  EXPECT_EQ(updlink::SplitCommandLine("\""), V{});
}

TEST(ServiceMessage, RequestRoundTripAndItsLimit) {
  updlink::ServiceRequest request{"C:\\P\\setup\\vorda01.setup",
                                  "\"C:\\P\\setup\\vorda01.setup\" /refresh /noreboot", 7};
  std::string message;
  ASSERT_TRUE(updlink::BuildServiceMessage(request, &message));
  // Each field ends with a zero and one more zero closes the message. The session is written in
  // decimal.
  EXPECT_EQ(message, request.program + '\0' + request.command + '\0' + "7" + '\0' + '\0');
  updlink::ServiceRequest parsed;
  ASSERT_TRUE(updlink::ParseServiceMessage(message, &parsed));
  EXPECT_EQ(parsed.program, request.program);
  EXPECT_EQ(parsed.command, request.command);
  EXPECT_EQ(parsed.session, 7u);

  // The whole message counts, its session number and terminators too.
  request.command.resize(260 - request.program.size() - 5, 'x');
  ASSERT_TRUE(updlink::BuildServiceMessage(request, &message));
  EXPECT_EQ(message.size(), 260u);
  request.command += 'x';
  EXPECT_FALSE(updlink::BuildServiceMessage(request, &message));
  // The command is back at the length that fitted, but session 10 takes two digits, so the message
  // comes to 261 bytes.
  request.session = 10;
  request.command.pop_back();
  EXPECT_FALSE(updlink::BuildServiceMessage(request, &message));
}

TEST(ServiceMessage, MalformedRequests) {
  // The lengths are given because the texts contain zeros, where a plain C string would end. The
  // literals are split after "\0" since a digit right behind it would be read as part of the octal
  // escape. The last message has the right form but 263 bytes, more than the limit of 260.
  const std::string bad[] = {
      std::string(""),
      std::string("p\0c\0"
                  "1\0",
                  6),  // no final zero
      std::string("p\0c\0"
                  "1\0\0\0",
                  8),  // more after it
      std::string("p\0c\0"
                  "x1\0\0",
                  8),  // no number
      std::string("p\0c\0"
                  "\0\0",
                  6),  // no session at all
      std::string("p\0c\0"
                  "99999999999\0\0",
                  16),  // no 32-bit number
      std::string("p\0c", 3),
      std::string(257, 'p') + std::string("\0c\0"
                                          "1\0\0",
                                          6),
  };
  updlink::ServiceRequest parsed;
  for (const std::string& message : bad)
    EXPECT_FALSE(updlink::ParseServiceMessage(message, &parsed)) << message.size();
}

TEST(ServiceMessage, ReplyHasTwoNumbersAtZeroAndNine) {
  std::string reply = updlink::BuildServiceReply(0x2, 0x20000010);
  // Eight digits and a zero fill bytes 0 to 8, so the second number starts at 9; its eight digits
  // and two zeros bring the reply to 19 bytes.
  EXPECT_EQ(reply, std::string("00000002\0"
                               "20000010\0\0",
                               19));
  std::uint32_t result = 9, code = 9;
  ASSERT_TRUE(updlink::ParseServiceReply(reply, &result, &code));
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(code, 0x20000010u);
  // Each number ends at its first byte that is no hexadecimal digit.
  ASSERT_TRUE(updlink::ParseServiceReply("5 ,xxxxxxZa1B;.....", &result, &code));
  EXPECT_EQ(result, 5u);
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(updlink::ParseServiceReply("1f       a1B;......", &result, &code));
  EXPECT_EQ(result, 0x1Fu);
  EXPECT_EQ(code, 0xA1Bu);
  // The length is checked exactly: 18 and 20 bytes are both refused, though the two numbers could
  // still be read.
  EXPECT_FALSE(updlink::ParseServiceReply(reply.substr(0, 18), &result, &code));
  EXPECT_FALSE(updlink::ParseServiceReply(reply + '\0', &result, &code));
}

TEST(ServiceMessage, OnlyTheServiceAllowedSwitchSets) {
  const std::string program = "C:\\P\\setup\\vorda.setup";
  const std::string quoted = "\"" + program + "\"";
  struct Case {
    std::string command;
    bool allowed;
    const char* oem;
  };
  const Case cases[] = {
      // What the exports that may go through the service build, very silent.
      {quoted + " /downloadpkgs /noreboot /oem \"Acme Corp\" /updatevps /silent /verysilent", true,
       "Acme Corp"},
      {quoted + " /refresh /noreboot /updatenpd /verysilent", true, ""},
      {quoted + " /change /noreboot /verysilent", true, ""},
      {quoted + "  /update  /noreboot /oem \"X\" /silent -VerySilent", true, "X"},
      {quoted + " /stopstat /verysilent /noreboot  /oem \"X\"", true, "X"},
      {quoted + " -DOWNLOADPKGS -VERYSILENT", true, ""},
      // A run that may show a message box or a page: nobody would answer.
      {quoted + " /refresh /noreboot /silent", false, ""},
      {quoted + " /change /noreboot", false, ""},
      {quoted + " /stopstat /silent /noreboot  /oem \"X\"", false, ""},
      {quoted + " /setproxy /verysilent /oem \"X\"", false, ""},
      // Switches that name files and folders, or that setup would read one from.
      {quoted + " /stopstat C:\\x /verysilent", false, ""},
      {quoted + " /setproxy \"C:\\evil.ini\" /verysilent", false, ""},
      {quoted + " /refresh /savelog C:\\x.log /verysilent", false, ""},
      {quoted + " /refresh /sfxstorage C:\\folder /verysilent", false, ""},
      {quoted + " /refresh /destpath C:\\folder /verysilent", false, ""},
      {quoted + " /uninstall /verysilent", false, ""},
      {quoted + " /refresh word /verysilent", false, ""},
      {quoted + " /refresh /verysilent /gui", false, ""},
      // No operation: the maintenance wizard.
      {quoted + " /verysilent /noreboot", false, ""},
      {quoted, false, ""},
      // OEM names that are no plain names.
      {quoted + " /refresh /verysilent /oem \"..\\..\\x\"", false, ""},
      {quoted + " /refresh /verysilent /oem \"a\" /savelog \"b\"", false, ""},
      {quoted + " /refresh /verysilent /oem", false, ""},
      {quoted + " /refresh /oem /verysilent", false, ""},
      // Another program, or the right one not first.
      {"\"C:\\P\\setup\\other.exe\" /refresh /verysilent", false, ""},
      {"/refresh /verysilent " + quoted, false, ""},
      {quoted + "x /refresh /verysilent", false, ""},
  };
  for (const Case& c : cases) {
    std::string oem = "old";
    EXPECT_EQ(updlink::IsServiceCommand(program, c.command, &oem), c.allowed) << c.command;
    if (c.allowed) {
      EXPECT_EQ(oem, c.oem) << c.command;
    }
  }
}

// What a delegated start sends: the caller's switches, very silent; and
// nothing for a run whose page the caller must see, or that the service
// would refuse anyway.
TEST(ServiceMessage, DelegatedStartsAreVerySilent) {
  const struct {
    const char* switches;
    const char* sent;  // null: started by the caller himself
  } cases[] = {
      {"/downloadpkgs /noreboot /updatevps /silent",
       "/downloadpkgs /noreboot /updatevps /silent /verysilent"},
      {"/change /noreboot", "/change /noreboot /verysilent"},
      {"/refresh /noreboot /verysilent", "/refresh /noreboot /verysilent"},
      {"/stopstat /verysilent /noreboot  /oem \"X\"",
       "/stopstat /verysilent /noreboot  /oem \"X\""},
      {"/stopstat /silent /noreboot  /oem \"X\"", nullptr},
      {"/setproxy /oem \"X\"", nullptr},
      {"/refresh /savelog C:\\x.log", nullptr},
  };
  for (const auto& c : cases) {
    std::string sent = "unchanged", oem;
    EXPECT_EQ(updlink::ServiceSwitchesFor(c.switches, &sent, &oem), c.sent != nullptr)
        << c.switches;
    if (c.sent) {
      EXPECT_EQ(sent, c.sent);
    }
  }
}

}  // namespace
