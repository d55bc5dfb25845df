#pragma once

// The two file RPCs of the feedback: one UploadFile attempt streaming a payload from
// its metadata frame, and one DownloadFile reassembling the chunks in order.

#include "app/kit/cancel.h"
#include "app/kit/future.h"
#include "app/shared/generated/manager_client.grpc.pb.h"
#include "app/shared/net/feedback/upload_frames.h"
#include "app/shared/net/streaming/client_stream_call.h"

#include <QByteArray>
#include <QString>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace app {

using FeedbackStub = manager::v25::client::YarvClient::Stub;

// `context` carries the deadline and metadata of this attempt.
kit::Task<orbelan::net::ClientStreamOutcome<manager::v25::client::File::Id>> uploadFileOnce(
    std::shared_ptr<FeedbackStub> stub, std::shared_ptr<grpc::ClientContext> context, UploadPayload payload,
    kit::CancelToken cancel = {});

struct DownloadOutcome {
  grpc::Status status;
  QByteArray bytes;  // every chunk in arrival order; complete only with an OK status
  size_t frames = 0;
  bool tooLarge = false;  // stopped at the size limit; `bytes` is then empty
};

// Called on the loop for each metadata frame (name, MD5); it adds nothing to the file.
using DownloadMetadataSeen = std::function<void(const QString& fileName, const QString& md5)>;

// More than `maxBytes` of chunks ends the call and drops what arrived.
kit::Task<DownloadOutcome> downloadFileOnce(std::shared_ptr<FeedbackStub> stub,
                                            std::shared_ptr<grpc::ClientContext> context,
                                            manager::v25::client::File::DownloadReq request, qint64 maxBytes,
                                            DownloadMetadataSeen onMetadata = {}, kit::CancelToken cancel = {});

}  // namespace app
