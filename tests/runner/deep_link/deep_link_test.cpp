// Which texts are links and which argument becomes the launch link, as one table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/deep_link/deep_link.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::string> argv;  // after the program's name
  // An empty string means that no argument qualified as a link.
  std::string launchLink;
  // Keeps one entry per argument: an argument that is not valid UTF-8 turns into an empty string
  // instead of being removed, so the positions of the others do not shift.
  std::vector<std::string> arguments;  // what the application gets
};

TEST(DeepLinkTable, LinksAndTheLaunchLink) {
  // 0xC3 announces one continuation byte in the range 0x80 to 0xBF, but 0x28 is a plain '('. The
  // prefix is intact, so only the UTF-8 check can keep this from becoming the launch link.
  const std::string invalid = std::string("yarv://open?v=\xC3\x28");  // broken two-byte sequence
  const Case cases[] = {
      {"nothing", {}, "", {}},
      {"exact 11-byte prefix", {"yarv://open"}, "yarv://open", {"yarv://open"}},
      {"exact 16-byte prefix", {"orbelan://invite"}, "orbelan://invite", {"orbelan://invite"}},
      {"prefix only, rest unread", {"yarv://opened?x=1"}, "yarv://opened?x=1", {"yarv://opened?x=1"}},
      {"other case", {"Yarv://open", "ORBELAN://invite?code=1"}, "", {"Yarv://open", "ORBELAN://invite?code=1"}},
      {"one slash short", {"yarv:/open"}, "", {"yarv:/open"}},
      {"shorter than the prefix", {"yarv://ope", "orbelan://invit"}, "", {"yarv://ope", "orbelan://invit"}},
      {"leading blank", {" yarv://open"}, "", {" yarv://open"}},
      {"first of two links",
       {"--x", "orbelan://invite?code=A", "yarv://open?v=B"},
       "orbelan://invite?code=A",
       {"--x", "orbelan://invite?code=A", "yarv://open?v=B"}},
      {"invalid UTF-8 becomes empty", {invalid, "yarv://open?v=ok"}, "yarv://open?v=ok", {"", "yarv://open?v=ok"}},
      {"only an invalid link", {invalid}, "", {""}},
      {"UTF-8 after the prefix", {"orbelan://invite?name=网络"}, "orbelan://invite?name=网络",
       {"orbelan://invite?name=网络"}},
  };
  for (const Case& c : cases) {
    // The first entry takes the place of the program's name, which collectArguments() leaves out:
    // the row without arguments expects an empty list.
    std::vector<const char*> argv = {"orbelan"};
    // The pointers borrow from the strings in the table, which outlive the call.
    for (const std::string& a : c.argv) argv.push_back(a.c_str());
    const auto arguments = runner::collectArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(arguments, c.arguments) << c.name;
    // The choice is made from the collected arguments, not from the raw ones. In the row with the
    // invalid link followed by a good one, the first entry is already empty and the second is
    // chosen.
    EXPECT_EQ(runner::chooseLaunchLink(arguments), c.launchLink) << c.name;
  }
}

TEST(DeepLinkTable, Utf8Validity) {
  struct V {
    std::string text;
    bool valid;
  };
  const V cases[] = {
      {"plain", true},
      {"\xE7\xBD\x91", true},           // 网
      {"\xF0\x9F\x98\x80", true},       // emoji
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // beyond U+10FFFF
      {"\xE7\xBD", false},              // cut short
      {"\x80", false},                  // lone continuation
      {"\xFF", false},
  };
  // PrintToString() escapes the bytes, so a failing row that is not valid UTF-8 can still be read
  // in the output.
  for (const V& v : cases) EXPECT_EQ(runner::isValidUtf8(v.text), v.valid) << testing::PrintToString(v.text);
}

}  // namespace
