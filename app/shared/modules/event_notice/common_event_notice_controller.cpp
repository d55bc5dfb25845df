/*
 * Keeps the event notices of one manager address, with the ids already read and the banners
 * closed. A change of address loads that address's stored entry and makes fetches begun for the
 * former one stale. A refresh filters, sorts and saves the answer, after which ended notices are
 * removed and a timer is set for the next end. Listeners learn of changes through a rising
 * revision number, and the unread count is worked out again from it.
 */
#include "app/shared/modules/event_notice/common_event_notice_controller.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "app/kit/locator.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/key_value_store.h"
#include "app/shared/common/storage/storage_keys.h"
#include "app/shared/common/utils/date_util.h"
#include "app/shared/models/yarv_manager/yarv_manager.h"
#include "app/shared/net/errors/call_context.h"
#include "app/shared/net/storage_text.h"
#include "app/shared/net/user_repository/user_repository.h"

namespace app {
namespace {

namespace pb = manager::v25::client;

std::optional<QDateTime> parseTime(const std::string& text) {
  // A notice without an end time gets no value here, so hasEnded is false for it and it stays
  // until a refresh drops it.
  if (text.empty()) return std::nullopt;
  return apputil::DateUtil::parseIso(QString::fromStdString(text));
}

// One name that is not blank, in any of the display entries, is enough. With only "" and "  " the
// notice has nothing to show and load leaves it out.
bool hasUsableName(const pb::Campaign::Info& notice) {
  return std::any_of(notice.displayinfo().begin(), notice.displayinfo().end(),
                     [](const pb::DisplayInfo& info) { return !QString::fromStdString(info.name()).trimmed().isEmpty(); });
}

// Ended when the end parses and is not after now.
bool hasEnded(const pb::Campaign::Info& notice, const QDateTime& now) {
  const auto end = parseTime(notice.endtime());
  // An end equal to now counts as ended, so the expiry timer that fires at exactly that moment
  // removes the notice.
  return end && *end <= now;
}

QString idOf(const pb::Campaign::Info& notice) { return QString::fromStdString(notice.campaignid()); }

}  // namespace

std::shared_ptr<CommonEventNoticeController> CommonEventNoticeController::instance() {
  kit::Locator& locator = kit::Locator::instance();
  if (auto existing = locator.find<CommonEventNoticeController>()) return existing;
  return locator.put(std::make_shared<CommonEventNoticeController>(), {}, /*permanent=*/true);
}

QString CommonEventNoticeController::keyFor(const QString& managerKey) {
  return storage_keys::kEventNoticePrefix + managerKey;
}

void CommonEventNoticeController::onInit() {
  BaseController::onInit();
  auto manager = kit::Locator::instance().find<YarvManager>();
  // Without a manager no address is set here, and refreshNotices and save both return early while
  // the key is empty.
  if (!manager) return;
  // The present address is taken over first; the listener then follows later changes.
  setManager(manager->currentAddress.value());
  managerWorker_ = manager->currentAddress.listen([this](const QString& address) { setManager(address); });
}

void CommonEventNoticeController::onClose() {
  expiryTimer_.cancel();
  managerWorker_ = {};
  BaseController::onClose();
}

void CommonEventNoticeController::setManager(const QString& address) {
  // " ABC " and "abc" give the same key, so a change of case or outer spaces does not throw away
  // the current state.
  const QString normalized = address.trimmed().toLower();
  if (normalized == managerKey_) return;
  managerKey_ = normalized;
  // Tickets captured before this are now stale, so a load still waiting stops at its next check
  // and cannot save its notices under the new key.
  generation_.advance();
  pending_.forget();
  // Reset here because a stale load returns without clearing the flag itself.
  loading.set(false);
  homeReady.set(false);
  expiryTimer_.cancel();
  readIds_.clear();
  closedBannerIds_.clear();
  notices.assign({});
  // Comes after the new key is set and the lists are emptied: restore reads by that key and
  // appends to the lists. Stored notices may have ended in the meantime, hence removeExpired
  // straight after.
  restore();
  removeExpired();
  bumpRevision();
}

// Reads the parts in the order read, banners, content. A missing id list is passed over, but one
// of the wrong kind ends the restore with what was taken so far: if banners is a string, the read
// ids are kept and the notices stay empty.
void CommonEventNoticeController::restore() {
  const QJsonValue stored = AppStorage::store().value(key());
  if (stored.isUndefined() || stored.isNull()) return;
  if (!stored.isObject()) return;
  const QJsonObject entry = stored.toObject();
  const QJsonValue read = entry.value(QStringLiteral("read"));
  if (!read.isUndefined()) {
    if (!read.isArray()) return;
    for (const QJsonValue& id : read.toArray()) {
      if (id.isString() && !readIds_.contains(id.toString())) readIds_ << id.toString();
    }
  }
  const QJsonValue banners = entry.value(QStringLiteral("banners"));
  if (!banners.isUndefined()) {
    if (!banners.isArray()) return;
    for (const QJsonValue& id : banners.toArray()) {
      if (id.isString() && !closedBannerIds_.contains(id.toString())) closedBannerIds_ << id.toString();
    }
  }
  const QJsonValue content = entry.value(QStringLiteral("content"));
  if (!content.isString()) return;
  pb::Campaign::List list;
  if (!net::fromStorageText(content.toString().toStdString(), list)) return;
  notices.assign({list.data().begin(), list.data().end()});
}

void CommonEventNoticeController::save() {
  // Without an address there is no key of its own to store under.
  if (managerKey_.isEmpty()) return;
  pb::Campaign::List list;
  for (const Notice& notice : notices.value()) *list.add_data() = notice;
  QJsonObject entry;
  entry.insert(QStringLiteral("content"), QString::fromStdString(net::toStorageText(list)));
  entry.insert(QStringLiteral("read"), QJsonArray::fromStringList(readIds_));
  entry.insert(QStringLiteral("banners"), QJsonArray::fromStringList(closedBannerIds_));
  // The store writes its file later; a failed write is of no consequence here.
  AppStorage::store().set(key(), entry);
}

kit::Task<void> CommonEventNoticeController::refreshNotices() {
  if (isClosed() || managerKey_.isEmpty()) co_return;
  // Captured before the load starts, so a later change of address is noticed inside it.
  const kit::Generation::Ticket ticket = generation_.capture();
  auto running = pending_.run([this, ticket] { return load(ticket); });
  co_await running;
}

kit::Task<void> CommonEventNoticeController::load(kit::Generation::Ticket ticket) {
  // The local copy keeps the flag readable even if the controller is destroyed during the wait.
  // stillCurrent tests it first, because isClosed already needs a living controller.
  const std::shared_ptr<bool> alive = alive_;
  auto stillCurrent = [&] { return *alive && !isClosed() && ticket.isCurrent(); };
  loading.set(true);
  try {
    auto repository = kit::Locator::instance().find<UserRepository>();
    if (repository) {
      auto call = repository->campaignListActive(neterrors::CallContext{}.silently());
      ApiResult<pb::Campaign::List> result = co_await call;
      if (!stillCurrent()) co_return;
      if (result.isSuccess && result.data) {
        std::vector<Notice> kept;
        std::unordered_set<std::string> seen;
        for (const Notice& notice : result.data->data()) {
          if (notice.campaignid().empty() || !hasUsableName(notice)) continue;
          // insert reports false for an id seen before, so the first of several wins: ids a, b, a
          // keep a and b.
          if (!seen.insert(notice.campaignid()).second) continue;
          kept.push_back(notice);
        }
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        // Latest start first. A start that is missing or cannot be parsed counts as 1970 and sorts
        // behind later ones, and equal starts keep the order in which they came.
        std::stable_sort(kept.begin(), kept.end(), [&](const Notice& a, const Notice& b) {
          return parseTime(a.starttime()).value_or(epoch) > parseTime(b.starttime()).value_or(epoch);
        });
        notices.assign(std::move(kept));
        save();
      }
    }
  } catch (...) {
    // Failures leave the stored notices on screen; nothing is shown.
  }
  // Checked again because a failed call also arrives here, perhaps after the address has changed.
  // Only the current load may clear the flag.
  if (!stillCurrent()) co_return;
  loading.set(false);
  removeExpired();
}

// homeReady is set even when the refresh failed, so the stored notices can still be shown. If the
// address changed during the wait, the ticket is stale and homeReady stays as setManager left it.
kit::Task<void> CommonEventNoticeController::prepareHome() {
  const std::shared_ptr<bool> alive = alive_;
  const kit::Generation::Ticket ticket = generation_.capture();
  auto refreshing = refreshNotices();
  co_await refreshing;
  if (!*alive || isClosed() || ticket.isStale()) co_return;
  homeReady.set(true);
}

void CommonEventNoticeController::removeExpired() {
  const QDateTime now = kit::processClock().wallNow();
  const auto& current = notices.value();
  // Tested first so that update runs only when there is something to remove.
  if (std::any_of(current.begin(), current.end(), [&](const Notice& n) { return hasEnded(n, now); })) {
    notices.update([&](std::vector<Notice>& items) {
      std::erase_if(items, [&](const Notice& n) { return hasEnded(n, now); });
    });
  }
  expiryTimer_.cancel();
  std::optional<QDateTime> earliest;
  for (const Notice& notice : notices.value()) {
    const auto end = parseTime(notice.endtime());
    if (end && (!earliest || *end < *earliest)) earliest = end;
  }
  if (earliest) {
    // With ends 5 and 60 seconds away the wait is 5000 ms. The timer then calls this method again,
    // which removes the first notice and sets a wait of about 55 seconds for the second.
    const qint64 wait = std::max<qint64>(0, now.msecsTo(*earliest));
    expiryTimer_ = kit::processClock().after(kit::Duration(wait), [this] { removeExpired(); });
  }
  // Raised even when nothing was removed: load relies on this call to announce the notices it has
  // just assigned.
  bumpRevision();
}

void CommonEventNoticeController::bumpRevision() { revision.set(revision.value() + 1); }

CommonEventNoticeController::CommonEventNoticeController()
    // First listener of revision: the count is current for every later one.
    : unreadWorker_(revision.listen([this](int) { unreadCountValue.set(unreadCount()); })) {}

// Checks the clock itself and does not depend on the timer, so a notice that has just ended is
// left out even while it is still in the list.
std::vector<CommonEventNoticeController::Notice> CommonEventNoticeController::active() const {
  const QDateTime now = kit::processClock().wallNow();
  std::vector<Notice> out;
  for (const Notice& notice : notices.value()) {
    if (!hasEnded(notice, now)) out.push_back(notice);
  }
  return out;
}

bool CommonEventNoticeController::isUnread(const Notice& notice) const { return !readIds_.contains(idOf(notice)); }

int CommonEventNoticeController::unreadCount() const {
  int count = 0;
  for (const Notice& notice : active()) count += isUnread(notice) ? 1 : 0;
  return count;
}

// Returns one notice at most, the first active one meant for a banner. Closing counts only for the
// type "notice": if the first is such a notice and closed, the next banner is taken.
std::vector<CommonEventNoticeController::Notice> CommonEventNoticeController::banners() const {
  for (const Notice& notice : active()) {
    if (!notice.banner()) continue;
    if (notice.type() != "notice" || !closedBannerIds_.contains(idOf(notice))) return {notice};
  }
  return {};
}

void CommonEventNoticeController::markRead(const QStringList& ids) {
  bool added = false;
  for (const QString& id : ids) {
    if (readIds_.contains(id)) continue;
    readIds_ << id;
    added = true;
  }
  // Ids already read cause neither a write nor a redraw.
  if (!added) return;
  save();
  bumpRevision();
}

void CommonEventNoticeController::closeBanner(const QString& campaignId) {
  const auto current = active();
  // The id must belong to an active notice of the closable type. Closing hides the banner only;
  // the notice stays unread until markRead is called for it.
  const bool closable = std::any_of(current.begin(), current.end(), [&](const Notice& n) {
    return idOf(n) == campaignId && n.type() == "notice";
  });
  if (!closable || closedBannerIds_.contains(campaignId)) return;
  closedBannerIds_ << campaignId;
  save();
  bumpRevision();
}

}  // namespace app
