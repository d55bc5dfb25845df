/*
 * Feeds decodeTotpQrImage one QR image in raw, Base64 and data-reference form, expecting identical
 * PNG bytes each time, and then payloads it must refuse.
 */
#include "app/shared/net/user_service/totp_qr_image.h"

#include <gtest/gtest.h>

#include "tests/app/shared/net/user_service/qr_fixture.h"

namespace app {
namespace {

const std::string kUri = "otpauth://totp/Orbelan:ada?secret=JBFHX9CSUMMI2IFV&issuer=Orbelan";

// Strips at most two signs from valid Base64, which pads to a multiple of four characters.
std::string unpadded(QByteArray base64) {
  while (base64.endsWith('=')) base64.chop(1);
  return base64.toStdString();
}

TEST(TotpQrImage, EveryAcceptedFormYieldsTheSameReadableImage) {
  // An image whose Base64 text ends in padding, so that the unpadded forms differ.
  QByteArray png;
  // Base64 pads unless the byte count divides by three, so the size grows pixel by pixel until the
  // PNG's length leaves a remainder.
  for (int size = 200; size < 220 && !png.toBase64().endsWith('='); ++size) png = qrtest::qrPng(kUri, size);
  ASSERT_TRUE(png.toBase64().endsWith('='));
  ASSERT_EQ(qrtest::readQr(png), kUri);  // the fixture itself round-trips
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"raw PNG", png.toStdString()},
      {"Base64", png.toBase64().toStdString()},
      {"Base64 with spaces around", "  \n" + png.toBase64().toStdString() + "\n "},
      {"Base64 without padding", unpadded(png.toBase64())},
      {"data reference", "data:image/png;base64," + png.toBase64().toStdString()},
      {"data reference without padding", " data:image/png;base64, " + unpadded(png.toBase64()) + " "},
  };
  for (const auto& c : cases) {
    const auto image = decodeTotpQrImage(c.payload);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(*image, png) << c.name;
    EXPECT_EQ(qrtest::readQr(*image), kUri) << c.name;
  }
}

TEST(TotpQrImage, PayloadThatIsNeitherPngNorBase64IsRefused) {
  // Five characters such as abcde cannot be Base64, since one left over after a group of four
  // holds too few bits for a byte. The last payload is a cut-off PNG signature.
  for (const std::string& payload : {std::string(), std::string("   "), std::string("not base64 at all!"),
                                     std::string("data:image/png;base64,"), std::string("abcde"),
                                     std::string("\x89PN", 3)}) {
    EXPECT_FALSE(decodeTotpQrImage(payload)) << payload;
  }
}

}  // namespace
}  // namespace app
