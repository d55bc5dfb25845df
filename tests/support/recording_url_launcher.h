// The URL launcher of tests: keeps every address exactly as it would reach the
// desktop (encoded bytes) and answers as told, so nothing is ever opened.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include "app/shared/common/widgets/login_header/url_launcher.h"

namespace testsupport {

class RecordingUrlLauncher : public app::UrlLauncher {
 public:
  RecordingUrlLauncher() { app::setUrlLauncher(this); }
  ~RecordingUrlLauncher() override { app::setUrlLauncher(nullptr); }
  RecordingUrlLauncher(const RecordingUrlLauncher&) = delete;
  RecordingUrlLauncher& operator=(const RecordingUrlLauncher&) = delete;

  bool open(const QUrl& url) override {
    opened << url.toEncoded();
    return answer;
  }

  QList<QByteArray> opened;
  bool answer = true;
};

}  // namespace testsupport
