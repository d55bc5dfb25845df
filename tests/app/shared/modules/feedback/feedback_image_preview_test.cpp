/*
 * Tests the image preview, from the helpers that read picture headers and format sizes up to
 * downloading, paging and layout in the dialog itself. Remote tests script the manager's
 * DownloadFile call, open the dialog on file summaries and pump the loop until the thumbnail and
 * full-picture results they need are in. Local tests write small PNGs to a temporary directory, or
 * name a path that does not exist, and skip the network. Animation and delayed closing run on the
 * fixture's loop, so those tests step time by exact milliseconds.
 */
#include "app/kit/clock_animation.h"
#include "app/shared/modules/feedback/feedback_image_preview_dialog.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QtTest/QTest>

#include "app/shared/modules/connection/network_status/network_status.h"
#include "app/shared/modules/feedback/feedback_preview_parts.h"
#include "app/shared/net/feedback/grpc_feedback_repository.h"
#include "tests/app/shared/modules/feedback/feedback_form_fixture.h"
#include "tests/support/connection/fake_connectivity_service.h"

namespace app {
namespace {

namespace pb = manager::v25::client;
using testmanager::Reply;
using testmanager::StreamStep;
using namespace std::chrono_literals;
using Face = PreviewPage::Face;

QByteArray pngOf(int width, int height, QColor color = Qt::darkCyan) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The bitwise CRC-32 that PNG chunks use, needed to make an altered header valid again.
quint32 crc32Of(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<uchar>(c);
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero when it is clear, so the
    // polynomial is mixed in only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

pb::File::Summary summary(const std::string& id, bool exists = true) {
  pb::File::Summary file;
  file.set_id(id);
  file.set_name(id + ".png");
  file.set_exists(exists);
  return file;
}

TEST(FeedbackPreviewRules, HeadersSizesSpacingAndInfoLine) {
  // A segment's length counts its own two bytes, so APP0 with length 16 is followed by 14 bytes.
  // The frame's 17 are 2 for the length, 1 for precision, 2 each for height and width, and 10
  // more. DHT (C4) lies among the frame marker numbers without being a frame, so a reader that
  // takes any C0 to CF marker would read a wrong size here.
  QByteArray jpeg = QByteArray::fromHex("FFD8");
  jpeg += QByteArray::fromHex("FFE00010") + QByteArray(14, '\0');             // APP0, length 16
  jpeg += QByteArray::fromHex("FFC40005") + QByteArray(3, '\0');              // DHT, length 5
  jpeg += QByteArray::fromHex("FFC0001108") + QByteArray::fromHex("01E0") +  // SOF0: height 480
          QByteArray::fromHex("0280") + QByteArray(10, '\0');                 // width 640
  const QByteArray png = pngOf(33, 17);
  // The PNG's height ends at byte 24 (8 signature, 4 length, 4 type, 8 for both sizes), so 23
  // bytes are one too few. The JPEG cut at 30 bytes stops three bytes into the frame segment,
  // which starts at 27, before any size. GIF and WebP give no size.
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<QSize> pixels;
  } cases[] = {
      {"png", png, QSize(33, 17)},
      {"png under 24 bytes", png.left(23), std::nullopt},
      {"gif", QByteArray("GIF89a\x10\x00\x10\x00", 10), std::nullopt},
      {"webp", QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), std::nullopt},
      {"jpeg with APPn and DHT before SOF", jpeg, QSize(640, 480)},
      {"jpeg without a frame", jpeg.left(30), std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(readImagePixels(k.bytes), k.pixels) << k.name;

  // The unit is chosen before rounding: 0xFFFFF is one byte short of a megabyte, so it stays in KB
  // and rounds up to "1024.0KB".
  const std::pair<qint64, const char*> sizes[] = {{0, "0B"},         {1023, "1023B"},       {1024, "1.0KB"},
                                                  {1536, "1.5KB"},   {0xFFFFF, "1024.0KB"}, {0x100000, "1.00MB"},
                                                  {5'500'000, "5.25MB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(formatBytes(n), text) << n;

  // The free width is shared among the gaps and capped at 8. Five thumbnails of 60 in 320 leave 20
  // for four gaps, so 5 each; in 340 they leave 40, which would be 10 and is cut to 8. One
  // thumbnail or an unknown width gives 0.
  EXPECT_EQ(mobileThumbnailSpacing(300, 5, 60), 0);
  EXPECT_EQ(mobileThumbnailSpacing(340, 5, 60), 8);
  EXPECT_EQ(mobileThumbnailSpacing(320, 5, 60), 5);
  EXPECT_EQ(mobileThumbnailSpacing(340, 1, 60), 0);
  EXPECT_EQ(mobileThumbnailSpacing(std::nullopt, 5, 60), 0);
  // The padding comes off both sides, so 200 with 16 gives 168. The result is held between 0 and
  // 343: 680 is cut to 343, and 20 minus 32 gives 0.
  EXPECT_EQ(previewCloseButtonWidth(200, 16), 168);
  EXPECT_EQ(previewCloseButtonWidth(680, 0), 343);
  EXPECT_EQ(previewCloseButtonWidth(20, 16), 0);

  // A duration of 0 has to print a speed of 0 rather than divide by it, and bytes without a
  // readable header print "unknown".
  EXPECT_EQ(previewInfoLine({"f-1", "a.gif", std::nullopt, true}, QByteArray(2048, 'x'), 0, true),
            "fileId=f-1 name=a.gif local=false compressed=true bytes=2048 size=2.0KB pixels=unknown durationMs=0 "
            "speed=0KB/s");
  // The length of the encoded PNG depends on the encoder, so size and speed are worked out from
  // it. 500 ms means dividing the kilobytes by 0.5.
  EXPECT_EQ(previewInfoLine({"", "/p/b.png", "/p/b.png", true}, png, 500, false),
            QStringLiteral("fileId= name=/p/b.png local=true compressed=false bytes=%1 size=%2 pixels=33x17 "
                           "durationMs=500 speed=%3KB/s")
                .arg(png.size())
                .arg(formatBytes(png.size()))
                .arg(QString::number(png.size() / 1024.0 / 0.5, 'f', 1)));
}

class FeedbackPreviewTest : public testing::FeedbackWindowFixture {
 protected:
  void SetUp() override {
    FeedbackWindowFixture::SetUp();
    connection::setNetworkStatus(&network);
    repository = std::make_shared<GrpcFeedbackRepository>(*client);
  }
  // The dialog is deleted while the network status is still installed. Tests that delete their own
  // dialogs leave this pointer null.
  void TearDown() override {
    delete dialog;
    connection::setNetworkStatus(nullptr);
    FeedbackWindowFixture::TearDown();
  }
  // The returned function holds its own reference to the repository, so it does not depend on the
  // fixture's member. The fixed "fb-1" is the module id that the requests are checked for later.
  PreviewDownload download() {
    auto repo = repository;
    return [repo](QString fileId, bool compressed) { return repo->downloadFile(compressed, fileId, "fb-1"); };
  }
  // The dialog is sized but not shown; the remote tests read its state through accessors and need
  // nothing on screen.
  FeedbackImagePreviewDialog* openRemote(const std::vector<pb::File::Summary>& files, QSize size = {700, 800}) {
    dialog = new FeedbackImagePreviewDialog(FeedbackImagePreviewDialog::remote(true, download(), files));
    dialog->resize(size);
    return dialog;
  }
  // The full pictures the manager was asked for, in arrival order.
  std::vector<std::string> fullFetches() {
    std::vector<std::string> ids;
    for (const auto& call : manager.calls("DownloadFile")) {
      // This is polled while downloads are running, so a recorded call may not have its whole
      // request yet. Such a call is skipped until it can be read.
      if (!call.requestComplete) continue;
      const auto request = call.request<pb::File::DownloadReq>();
      if (!request.compressed()) ids.push_back(request.fileid());
    }
    return ids;
  }
  // Counts thumbnails and full pictures together.
  size_t downloads() {
    size_t n = 0;
    for (const auto& call : manager.calls("DownloadFile")) n += call.requestComplete ? 1 : 0;
    return n;
  }
  static Reply picture(const QByteArray& bytes, std::chrono::milliseconds delay = 0ms) {
    pb::File frame;
    frame.set_chunk(bytes.toStdString());
    return Reply::stream({StreamStep::wait(delay), StreamStep::frame(frame)});
  }
  // Full pictures answer slowly, thumbnails at once.
  void scriptSlowFullPictures() {
    // The two sizes differ, so comparing bytes shows which picture ended up where.
    thumb = pngOf(6, 9);
    full = pngOf(60, 90);
    manager.on("DownloadFile").handle([this](const testmanager::RecordedCall& call) {
      return call.request<pb::File::DownloadReq>().compressed() ? picture(thumb) : picture(full, 150ms);
    });
  }

  std::shared_ptr<testsupport::FakeConnectivityService> service = std::make_shared<testsupport::FakeConnectivityService>();
  connection::NetworkStatus network{service, [](const std::string&, const std::string&) {}};
  std::shared_ptr<GrpcFeedbackRepository> repository;
  FeedbackImagePreviewDialog* dialog = nullptr;
  QByteArray thumb, full;
};

TEST_F(FeedbackPreviewTest, FullPicturesOneAtATimeAndAClickIsFetchedNext) {
  scriptSlowFullPictures();
  openRemote({summary("a"), summary("b"), summary("c"), summary("d")});
  // With 150 ms per full picture, "a" is still on its way at this point, and just one full request
  // has gone out.
  pumpUntil([&] { return downloads() >= 5; });  // 4 thumbnails and the first picture
  EXPECT_EQ(fullFetches(), std::vector<std::string>{"a"});
  dialog->thumbnailClicked(3);
  EXPECT_EQ(dialog->currentIndex(), 3);
  // The click moves index 3 to the front of the waiting queue, 1, 2, 3 becoming 3, 1, 2. The
  // download of "a" is not in the queue any more and carries on.
  EXPECT_EQ(dialog->imageQueue(), (std::deque<int>{3, 1, 2}));
  // Index 2 is last in the queue, so its result means the other pictures are done as well.
  pumpUntil([&] { return dialog->imageResult(2).has_value(); });
  EXPECT_EQ(fullFetches(), (std::vector<std::string>{"a", "d", "b", "c"}));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(dialog->thumbnailResult(i)) << i;
    EXPECT_EQ(*dialog->thumbnailResult(i)->bytes, thumb);
    EXPECT_EQ(dialog->page(i)->face(), Face::picture) << i;
  }
  EXPECT_EQ(dialog->thumbnailAt(3)->content(), PreviewThumbnail::Content::picture);
  EXPECT_TRUE(dialog->thumbnailAt(3)->isCurrent());

  const size_t calls = downloads();
  dialog->thumbnailClicked(1);  // already shown: only the page moves
  loop.drain();
  EXPECT_EQ(downloads(), calls);
  EXPECT_EQ(dialog->currentIndex(), 1);
  for (const auto& call : manager.calls("DownloadFile")) {
    EXPECT_EQ(call.request<pb::File::DownloadReq>().moduleid(), "fb-1");
  }
}

TEST_F(FeedbackPreviewTest, FailuresEmptyBytesMissingFilesAndRetries) {
  const QByteArray good = pngOf(40, 30);
  std::atomic<int> fullOfA{0};
  manager.on("DownloadFile").handle([&](const testmanager::RecordedCall& call) {
    const auto request = call.request<pb::File::DownloadReq>();
    // The order of the conditions matters: the counter rises only for full requests for "a". The
    // first one fails and the retry gets the picture, which makes the final count 2.
    if (request.fileid() == "a" && !request.compressed() && ++fullOfA == 1) {
      return Reply::error(grpc::StatusCode::INTERNAL, "shared.file.read_failed");
    }
    if (request.fileid() == "b") return picture(QByteArray());  // an empty file
    return picture(good);
  });
  openRemote({summary("a"), summary("b"), summary("gone", false)});
  // The missing file gets an image result without a download, so index 2 can be waited for. Its
  // thumbnail result is left out of the wait.
  pumpUntil([&] {
    return dialog->imageResult(0) && dialog->imageResult(1) && dialog->imageResult(2) && dialog->thumbnailResult(0) &&
           dialog->thumbnailResult(1);
  });

  EXPECT_EQ(dialog->page(0)->face(), Face::broken);
  EXPECT_TRUE(dialog->imageFailed(0));
  EXPECT_EQ(dialog->thumbnailAt(0)->content(), PreviewThumbnail::Content::picture) << "the thumbnail itself came";
  // This download succeeds but brings no bytes, and the page treats that like a picture it cannot
  // show.
  EXPECT_EQ(dialog->page(1)->face(), Face::broken) << "zero bytes";
  EXPECT_EQ(dialog->thumbnailAt(1)->content(), PreviewThumbnail::Content::blank);
  EXPECT_EQ(dialog->page(2)->face(), Face::notFound);
  EXPECT_EQ(dialog->thumbnailAt(2)->content(), PreviewThumbnail::Content::notFound);
  EXPECT_TRUE(dialog->thumbnailAt(2)->hasDefaultBackground());
  for (const auto& call : manager.calls("DownloadFile")) {
    EXPECT_NE(call.request<pb::File::DownloadReq>().fileid(), "gone") << "a missing file is never fetched";
  }

  // Broken view text follows the network; its retry fetches again.
  auto* state = dialog->page(0)->stateView();
  ASSERT_NE(state, nullptr);
  service->report({});
  loop.drain();
  EXPECT_EQ(dialog->page(0)->face(), Face::broken);
  service->report({connection::LinkKind::wifi});
  loop.drain();
  // Clicking the thumbnail of a failed picture is the retry. It clears the failure at once, before
  // the new answer arrives.
  dialog->thumbnailClicked(0);
  EXPECT_FALSE(dialog->imageFailed(0));
  pumpUntil([&] { return dialog->imageResult(0).has_value(); });
  EXPECT_EQ(dialog->page(0)->face(), Face::picture);
  EXPECT_EQ(fullOfA.load(), 2);
}

TEST_F(FeedbackPreviewTest, ClosesOnceWhenTheWidthClassChanges) {
  // The width class changes around 500, with some slack so that small resizes don't close the
  // dialog. Opened at 700, it survives 490 and closes at 480; opened at 450, it survives 510 and
  // closes at 520.
  struct Case {
    int opening, stays, closes;
  } cases[] = {{700, 490, 480}, {450, 510, 520}};
  for (const Case& k : cases) {
    // The path does not exist, which is fine because only the layout matters here. The dialog
    // stays in a local because the loop deletes it itself.
    auto* preview = new FeedbackImagePreviewDialog(FeedbackImagePreviewDialog::local(true, 0, {"/nowhere.png"}));
    preview->layoutFor({k.opening, 600});
    preview->layoutFor({k.stays, 600});
    loop.advance(1ms);
    EXPECT_FALSE(preview->isClosing()) << k.opening;
    preview->layoutFor({k.closes, 600});
    // A second layout beyond the limit arrives before the pending close has run, and must not
    // start another one.
    preview->layoutFor({k.closes - 5, 600});
    EXPECT_TRUE(preview->isClosing()) << k.opening;
    EXPECT_FALSE(preview->isClosed()) << "after the current frame";
    loop.advance(1ms);
    EXPECT_TRUE(preview->isClosed()) << k.opening;
    delete preview;
  }
}

TEST_F(FeedbackPreviewTest, LayoutBreakpointAndOnePictureLayout) {
  QTemporaryDir dir;
  QStringList paths;
  for (int i = 0; i < 5; ++i) {
    paths << dir.filePath(QString("%1.png").arg(i));
    QFile f(paths.last());
    f.open(QIODevice::WriteOnly);
    f.write(pngOf(20, 20));
  }
  // 499 and 500 sit on either side of the breakpoint. The wide layout takes 110 from both sides,
  // so the close button gets 500 - 220 = 280, while 900 leaves 680 and hits the cap of 343. In the
  // narrow layout 200 loses 16 on each side and gives 168.
  struct Case {
    int width;
    int side;
    QSize thumb;
    int closeWidth;
  } cases[] = {{499, 0, {60, 88}, 343}, {500, 110, {64, 96}, 280}, {200, 0, {60, 88}, 168}, {900, 110, {64, 96}, 343}};
  for (const Case& k : cases) {
    dialog = new FeedbackImagePreviewDialog(FeedbackImagePreviewDialog::local(true, 3, paths));
    EXPECT_EQ(dialog->currentIndex(), 3);
    EXPECT_TRUE(dialog->imageResult(4).has_value()) << "local files are read at once";
    dialog->layoutFor({k.width, 700});
    EXPECT_EQ(dialog->pager()->x(), k.side) << k.width;
    EXPECT_EQ(dialog->thumbnailAt(0)->size(), k.thumb) << k.width;
    EXPECT_EQ(dialog->closeButton()->width(), k.closeWidth) << k.width;
    // Deleted and reset in each round, so that the next dialog does not replace a live one and
    // TearDown finds nothing stale.
    delete dialog;
    dialog = nullptr;
  }

  dialog = new FeedbackImagePreviewDialog(FeedbackImagePreviewDialog::local(true, 0, {paths[0]}));
  dialog->resize(480, 700);
  dialog->show();
  loop.drain();
  EXPECT_FALSE(dialog->strip()->isVisible());
  EXPECT_FALSE(dialog->counterLabel()->isVisible());
  EXPECT_GT(dialog->pickerSlot()->height(), 100) << "the slot keeps its place";
  EXPECT_EQ(dialog->page(0)->face(), Face::picture);
  QTest::keyClick(dialog, Qt::Key_Escape);
  // Escape closes at once, without a turn of the loop, unlike the delayed close after a change of
  // width.
  EXPECT_TRUE(dialog->isClosed());
}

TEST_F(FeedbackPreviewTest, HugeDeclaredPictureShowsTheBrokenViewAndArrowsTurnPages) {
  QByteArray png = pngOf(2, 2);
  // IHDR width and height at 16 and 20, with the chunk's CRC made to match again.
  qToBigEndian<quint32>(50000, reinterpret_cast<uchar*>(png.data()) + 16);
  qToBigEndian<quint32>(50000, reinterpret_cast<uchar*>(png.data()) + 20);
  // The CRC covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and is stored
  // right after them at 29. With a wrong CRC the picture could be refused for that reason, and the
  // test would say nothing about its size.
  qToBigEndian<quint32>(crc32Of(png.mid(12, 17)), reinterpret_cast<uchar*>(png.data()) + 29);
  // At four bytes a pixel, 50000 by 50000 would need about 10 GB, so the decoder has to give up
  // and return a null image.
  EXPECT_TRUE(decodePreviewImage(png).isNull());
  QTemporaryDir dir;
  const QString huge = dir.filePath("huge.png");
  QFile out(huge);
  out.open(QIODevice::WriteOnly);
  out.write(png);
  out.close();
  const QString fine = dir.filePath("fine.png");
  QFile ok(fine);
  ok.open(QIODevice::WriteOnly);
  ok.write(pngOf(30, 30));
  ok.close();

  dialog = new FeedbackImagePreviewDialog(FeedbackImagePreviewDialog::local(true, 0, {huge, fine}));
  dialog->resize(1000, 800);
  dialog->show();
  loop.drain();
  EXPECT_EQ(dialog->page(0)->face(), Face::broken);
  EXPECT_EQ(dialog->page(1)->face(), Face::picture);
  QTest::keyClick(dialog, Qt::Key_Right);
  EXPECT_EQ(dialog->currentIndex(), 1);
  QTest::keyClick(dialog, Qt::Key_Right);
  // Already on the last page, so the second Right changes nothing.
  EXPECT_EQ(dialog->currentIndex(), 1);
  QTest::keyClick(dialog, Qt::Key_Left);
  EXPECT_EQ(dialog->currentIndex(), 0);
  EXPECT_EQ(dialog->counterLabel()->property("text").toString(), "1/2");
}


TEST_F(FeedbackPreviewTest, AThumbnailClickSlidesThePagerOver180ms) {
  QTemporaryDir dir;
  QStringList paths;
  for (int i = 0; i < 4; ++i) {
    paths << dir.filePath(QStringLiteral("p%1.png").arg(i));
    QFile out(paths.last());
    out.open(QIODevice::WriteOnly);
    out.write(pngOf(20 + i, 30));
  }
  dialog = new FeedbackImagePreviewDialog(FeedbackImagePreviewDialog::local(true, 0, paths));
  dialog->resize(1000, 800);
  dialog->show();
  loop.drain();
  const int width = dialog->pager()->width();
  // A width of zero would make the side-by-side check below meaningless.
  ASSERT_GT(width, 0);
  EXPECT_EQ(dialog->page(0)->geometry().x(), 0);
  EXPECT_FALSE(dialog->page(1)->isVisible());

  dialog->thumbnailClicked(3);
  // The counter and thumbnail follow at once; the pages are still where they were.
  EXPECT_EQ(dialog->counterLabel()->property("text").toString(), "4/4");
  EXPECT_TRUE(dialog->thumbnailAt(3)->isCurrent());
  EXPECT_DOUBLE_EQ(dialog->pagerPosition(), 0.0);
  EXPECT_EQ(dialog->slide().length(), 180ms);
  loop.advance(90ms);
  const double half = dialog->pagerPosition();
  EXPECT_GT(half, 1.5) << "ease-out: more than half the way at half time";
  EXPECT_LT(half, 3.0);
  // Two neighbouring pages share the view, side by side.
  const int shown = static_cast<int>(half);
  EXPECT_TRUE(dialog->page(shown)->isVisible());
  EXPECT_TRUE(dialog->page(shown + 1)->isVisible());
  EXPECT_EQ(dialog->page(shown + 1)->geometry().x() - dialog->page(shown)->geometry().x(), width);
  // 90 + 89 = 179 ms, one short of the end, so the slide must still be moving. The next
  // millisecond lands it exactly on page 3.
  loop.advance(89ms);
  EXPECT_LT(dialog->pagerPosition(), 3.0);
  loop.advance(1ms);
  EXPECT_DOUBLE_EQ(dialog->pagerPosition(), 3.0);
  EXPECT_FALSE(dialog->slide().isRunning());
  EXPECT_EQ(dialog->page(3)->geometry().x(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(dialog->page(i)->isVisible()) << i;

  // Keys slide the same way, one page.
  QTest::keyClick(dialog, Qt::Key_Left);
  EXPECT_TRUE(dialog->slide().isRunning());
  loop.advance(180ms);
  // Left was pressed on page 3, so one page back is 2.
  EXPECT_DOUBLE_EQ(dialog->pagerPosition(), 2.0);
  EXPECT_EQ(dialog->page(2)->face(), Face::picture);
}

}  // namespace
}  // namespace app
