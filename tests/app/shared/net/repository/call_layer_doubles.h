// Test doubles of the call layer's surroundings: the recording logout handler (shared,
// in tests/support/), a toast sink, and a store in a temporary folder.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "app/kit/clock.h"
#include "app/kit/subscription.h"
#include "app/shared/common/logging/log_utils.h"
#include "app/shared/common/storage/app_storage.h"
#include "app/shared/common/storage/token_vault.h"
#include "app/shared/net/errors/error_toasts.h"
#include "app/shared/net/grpc_client/grpc_channel_factory.h"
#include "app/shared/net/logout/base_logout_handler.h"
#include "platform/secret_store/in_memory_secret_store.h"
#include "tests/support/kit/virtual_loop.h"
#include "tests/support/recording_logout_handler.h"

namespace calltest {

inline kit::Task<bool> removedAtOnce() { co_return true; }

// Services whose session-data removal succeeds at once, without the store's file
// writer thread, so that a logout finishes on virtual time alone.
inline app::LogoutServices instantRemovalServices(app::LogoutServices services = {}) {
  services.removeSessionData = [] { return removedAtOnce(); };
  return services;
}

// Runs `task` to its end on real events (file writes, gRPC answers) and virtual
// time, jumping to the next timer whenever nothing else happens.
template <typename T>
std::optional<T> runWithRealEvents(testsupport::VirtualLoop& loop, kit::Task<T> task) {
  std::optional<T> out;
  auto runner = [](kit::Task<T> t, std::optional<T>* slot) -> kit::Task<void> {
    T value = co_await t;
    slot->emplace(std::move(value));
  }(std::move(task), &out);
  QElapsedTimer guard;
  guard.start();
  while (!out && guard.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    loop.drain();
    if (!out) {
      if (const auto next = loop.clock().nextDeadline()) loop.advance(std::max(kit::Duration(0), *next - loop.now()));
    }
  }
  return out;
}

using testsupport::RecordingLogoutHandler;

// The client's channel factory, keeping an eye on its channels so that a pump can
// tell a connection that is still being set up.
class WatchedChannelFactory : public orbelan::net::GrpcChannelFactory {
 public:
  using GrpcChannelFactory::GrpcChannelFactory;

  std::shared_ptr<grpc::Channel> createChannel(const std::string& host, int port, bool useTls,
                                               const std::string& dialAddress) const override {
    auto channel = GrpcChannelFactory::createChannel(host, port, useTls, dialAddress);
    std::lock_guard lock(mutex_);
    std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
    channels_.push_back(channel);
    return channel;
  }

  bool connecting() const {
    std::lock_guard lock(mutex_);
    for (const auto& weak : channels_) {
      if (auto channel = weak.lock(); channel && channel->GetState(false) == GRPC_CHANNEL_CONNECTING) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::weak_ptr<grpc::Channel>> channels_;
};

class RecordingToastSink : public neterrors::ErrorToastSink {
 public:
  void showErrorToast(const QString& text, const std::optional<QString>&) override { toasts << text; }
  QStringList toasts;
};

// Everything the application log keeps in memory from now on, also across the
// clears of a logout.
class LogRecorder {
 public:
  LogRecorder() {
    // Signed out with logging off: lines wait for an account and show in memory.
    QCoro::waitFor(app::logUtil().setLoggingEnabled(false));
    app::logUtil().clearMemoryLog();
    subscription_ = app::logUtil().memoryLog().listen([this] {
      const QString now = app::logUtil().memoryLog().text();
      all_ += now.startsWith(last_) ? now.mid(last_.size()) : now;
      last_ = now;
    });
  }
  const QString& text() const { return all_; }
  bool has(const QString& part) const { return all_.contains(part); }
  int count(const QString& part) const { return static_cast<int>(all_.count(part)); }
  void clear() { all_.clear(); }

 private:
  QString all_;
  QString last_;
  kit::Subscription subscription_;
};

// The application store in a temporary folder with an in-memory protected store.
class StorageScope {
 public:
  StorageScope() : secrets(std::make_shared<platform::InMemorySecretStore>()) {
    EXPECT_TRUE(dir_.isValid());
    QCoro::waitFor(app::AppStorage::open(dir_.path(), secrets));
  }
  ~StorageScope() {
    QCoro::waitFor(app::AppStorage::tokens().settled());
    app::AppStorage::close();
  }
  std::shared_ptr<platform::InMemorySecretStore> secrets;

 private:
  QTemporaryDir dir_;
};

}  // namespace calltest
