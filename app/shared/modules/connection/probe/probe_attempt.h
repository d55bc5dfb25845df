// One probe datagram as sent (YarvProbeAttempt) and one probe sequence with every
// attempt sent for it (PendingProbe). Each resend is a new attempt with a new
// nonce, so an echo names the exact attempt it answers.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>

#include "app/kit/clock.h"
#include "app/shared/modules/connection/probe/probe_stopwatch.h"
#include "app/shared/modules/connection/probe/yarv_probe_packet.h"

namespace connection {

struct YarvProbeAttempt {
  QByteArray packet;
  ProbeStopwatch sentAt;

  static YarvProbeAttempt create(std::uint64_t sequence) {
    return YarvProbeAttempt{YarvProbePacket::build(YarvProbePacket::makeNonce(), sequence).packet, {}};
  }
  bool matches(const QByteArray& response) const { return YarvProbePacket::matchesRequest(response, packet); }
};

struct PendingProbe {
  static constexpr std::size_t kMaxAttempts = 64;

  std::uint64_t sequence = 0;
  ProbeStopwatch firstSent;
  kit::Duration timeout{0};
  std::deque<YarvProbeAttempt> attempts;

  void remember(YarvProbeAttempt attempt) {
    attempts.push_back(std::move(attempt));
    while (attempts.size() > kMaxAttempts) attempts.pop_front();
  }
  const YarvProbeAttempt* find(const QByteArray& response) const {
    for (const auto& attempt : attempts)
      if (attempt.matches(response)) return &attempt;
    return nullptr;
  }
};

}  // namespace connection
