/*
 * Shows that the password was reset and how many seconds remain before the return to login. The
 * view only displays the controller's successSeconds; it neither counts down nor navigates itself.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "app/shared/common/i18n/translator.h"
#include "app/shared/common/widgets/assets_view/common_assets.h"
#include "app/shared/modules/forgot_password/views/forgot_password_views.h"

namespace app {

// No destructor is needed to release the content early, as in the input steps: this class adds no
// members that its widgets could point to.
ForgotPasswordSuccessView::ForgotPasswordSuccessView(CommonForgotPasswordController& controller,
                                                     const CommonForgotPasswordConfig& config)
    : ForgotStepView(controller, config) {
  watch(c_.successSeconds);
  rebuildNow();
}

void ForgotPasswordSuccessView::build(QVBoxLayout* layout) {
  auto* image = new QLabel;
  image->setFixedSize(88, 88);
  image->setPixmap(common_assets::render(common_assets::iconPath(QStringLiteral("icon_password_success.png")),
                                         QSize(88, 88)));
  layout->addWidget(image, 0, Qt::AlignHCenter);
  layout->addWidget(forgotGap(24));
  auto* title = new QLabel(i18n::tr("passwordResetSuccess"));
  title->setWordWrap(true);
  title->setAlignment(Qt::AlignHCenter);
  title->setStyleSheet(QStringLiteral("color:#00B42A;font-size:20px;font-weight:500;"));
  layout->addWidget(title);
  layout->addWidget(forgotGap(4));
  QString back = i18n::tr("autoBackToLoginSeconds");
  // The number is put in after translation, so each language can place "@seconds" where its
  // sentence needs it. With the value 3, the marker becomes "3".
  back.replace(QStringLiteral("@seconds"), QString::number(c_.successSeconds.value()));
  auto* seconds = new QLabel(back);
  seconds->setObjectName(QStringLiteral("forgot-success-seconds"));
  seconds->setWordWrap(true);
  seconds->setAlignment(Qt::AlignHCenter);
  seconds->setStyleSheet(QStringLiteral("color:#86909C;font-size:16px;"));
  layout->addWidget(seconds);
}

}  // namespace app
