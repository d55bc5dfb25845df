// The instance folder's checks, the lock, and the hand-over frame read in pieces.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "runner/single_instance/handover_frame.h"
#include "runner/single_instance/instance_folder.h"
#include "runner/single_instance/instance_lock.h"

namespace {

// The result is a variant: the folder's path when it can be used, an InstanceFolderError with a
// message when it cannot.
TEST(InstanceFolder, MadeOwnerOnlyAndCheckedWhenPresent) {
  QTemporaryDir dir;
  const std::string runtime = dir.path().toStdString();
  auto made = runner::prepareInstanceFolder(runtime);
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  struct stat st {};
  ASSERT_EQ(::stat(std::get<std::string>(made).c_str(), &st), 0);
  // The mask keeps the set-user-ID, set-group-ID and sticky bits as well, so a stray one of those
  // fails the check too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ::chmod(std::get<std::string>(made).c_str(), 0750);
  // The folder now exists with group access, and the second call answers with an error that names
  // the mode found.
  auto open = runner::prepareInstanceFolder(runtime);
  ASSERT_TRUE(std::holds_alternative<runner::InstanceFolderError>(open));
  EXPECT_NE(std::get<runner::InstanceFolderError>(open).message.find("0750"), std::string::npos);

  // An empty runtime path is an error, and so is one that does not exist itself: the call does not
  // build a chain of missing parents.
  EXPECT_TRUE(std::holds_alternative<runner::InstanceFolderError>(runner::prepareInstanceFolder("")));
  EXPECT_TRUE(std::holds_alternative<runner::InstanceFolderError>(runner::prepareInstanceFolder(runtime + "/missing/deeper")));
}

// Both takers live in one process, so the lock has to conflict there too; a classic fcntl record
// lock would let the second one through.
TEST(InstanceLock, SecondTakerSeesItHeldUntilTheFirstLetsGo) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  auto first = runner::InstanceLock::acquire(folder);
  ASSERT_TRUE(std::holds_alternative<runner::InstanceLock>(first));
  EXPECT_TRUE(std::holds_alternative<runner::InstanceLock::HeldElsewhere>(runner::InstanceLock::acquire(folder)));
  // Assigning the other alternative destroys the InstanceLock inside the variant, and with it the
  // hold on the folder.
  first = runner::InstanceLock::HeldElsewhere{};  // releases
  EXPECT_TRUE(std::holds_alternative<runner::InstanceLock>(runner::InstanceLock::acquire(folder)));
}

TEST(HandOverFrame, ReadInPiecesAndRefusedWhenForeign) {
  using State = runner::HandOverFrameReader::State;
  const std::string good = runner::encodeHandOverFrame("yarv://open?v=1");
  // Four marker bytes and four length bytes, then the 15 characters of the link and its closing
  // NUL; the length field counts the last two, 16.
  ASSERT_EQ(good.size(), 8u + 15u + 1u);
  EXPECT_EQ(good.substr(0, 4), std::string("VRAY"));  // 0x59415256, low byte first

  runner::HandOverFrameReader pieces;
  // Stops one byte short: the first 23 bytes each leave the reader waiting, and the closing NUL
  // completes the frame.
  for (std::size_t i = 0; i + 1 < good.size(); ++i) ASSERT_EQ(pieces.feed(good.substr(i, 1)), State::NeedMore) << i;
  ASSERT_EQ(pieces.feed(good.substr(good.size() - 1)), State::Frame);
  EXPECT_EQ(pieces.link(), std::optional<std::string>("yarv://open?v=1"));

  // A start without a link still sends a valid frame, and its reader reports no link, not an empty
  // string.
  runner::HandOverFrameReader empty;
  ASSERT_EQ(empty.feed(runner::encodeHandOverFrame("")), State::Frame);
  EXPECT_EQ(empty.link(), std::nullopt);

  // Frames a launch argument could not have made: each is refused whole, and
  // by the check that names its fault.
  struct Bad {
    const char* name;
    std::string payload;  // the length says exactly these bytes
    const char* refusal;
  };
  // Adds a single char, since appending the literal "\0" would add nothing.
  const auto withNul = [](std::string text) { return text + '\0'; };
  const char* const notUtf8 = "the link is not UTF-8";
  for (const Bad& bad : {
           Bad{"length 0", "", "length 0 outside 1 to 65536"},
           Bad{"no closing NUL", "yarv://open?v=1X", "the link does not end with a NUL"},
           Bad{"NUL inside", withNul(std::string("yarv://open\0v=1", 15)), "a NUL inside the link"},
           Bad{"invalid byte", withNul("orbelan://invite?code=Bad\xffMARK29"), notUtf8},
           Bad{"overlong slash", withNul("yarv://open\xc0\xaf"), notUtf8},
           Bad{"surrogate", withNul("yarv://open\xed\xa0\x80"), notUtf8},
           Bad{"cut short", withNul("yarv://open\xe4\xb8"), notUtf8},
       }) {
    SCOPED_TRACE(bad.name);
    const auto length = static_cast<std::uint32_t>(bad.payload.size());
    std::string frame = good.substr(0, 4);
    // Writes the length low byte first: 16 becomes 10 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    runner::HandOverFrameReader reader;
    EXPECT_EQ(reader.feed(frame + bad.payload), State::Refused);
    EXPECT_EQ(reader.refusal(), bad.refusal);
    // No link is also what a valid empty frame gives, so a caller has to look at the state first.
    EXPECT_EQ(reader.link(), std::nullopt);
  }
  // A header of length 0 followed by more bytes: still the length decides.
  runner::HandOverFrameReader zeroThenMore;
  EXPECT_EQ(zeroThenMore.feed(good.substr(0, 4) + std::string(4, '\0') + withNul("yarv://open")), State::Refused);
  EXPECT_EQ(zeroThenMore.refusal(), "length 0 outside 1 to 65536");
  // The same three-byte character that "cut short" breaks off after two bytes passes when whole.
  runner::HandOverFrameReader chinese;
  ASSERT_EQ(chinese.feed(runner::encodeHandOverFrame("orbelan://invite?name=\xe4\xb8\xad")), State::Frame);
  EXPECT_EQ(chinese.link(), std::optional<std::string>("orbelan://invite?name=\xe4\xb8\xad"));

  runner::HandOverFrameReader foreign;
  EXPECT_EQ(foreign.feed(std::string("XXXX") + good.substr(4)), State::Refused);
  runner::HandOverFrameReader huge;
  // The explicit count keeps the NUL bytes, at which a plain literal would end. Low byte first
  // this is 1 + 65536, one above the limit, and the header alone is enough for the refusal.
  std::string header = good.substr(0, 4) + std::string("\x01\x00\x01\x00", 4);  // 65537
  EXPECT_EQ(huge.feed(header), State::Refused);
  EXPECT_EQ(huge.refusal(), "length 65537 outside 1 to 65536");
}

}  // namespace
