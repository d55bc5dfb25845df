/*
 * Runs one attempt of each file RPC as a coroutine over the generic stream runners. An upload
 * pulls its messages from UploadFrames until that has none left; a download pushes each received
 * frame into a sink that collects the chunks. Neither function repeats a call, so a retry needs a
 * new context and starts from the first frame.
 */
#include "app/shared/net/feedback/file_transfer.h"

#include "app/shared/net/received_message.h"
#include "app/shared/net/streaming/server_stream_call.h"

namespace app {

namespace pb = manager::v25::client;
using orbelan::net::ClientStreamOutcome;
using orbelan::net::ServerStreamOutcome;

kit::Task<ClientStreamOutcome<pb::File::Id>> uploadFileOnce(std::shared_ptr<FeedbackStub> stub,
                                                            std::shared_ptr<grpc::ClientContext> context,
                                                            UploadPayload payload, kit::CancelToken cancel) {
  // Held by shared pointer so that copies of the lambda below advance the same position instead of
  // each starting again at the metadata.
  auto frames = std::make_shared<UploadFrames>(std::move(payload));
  orbelan::net::ClientStreamStarter<pb::File, pb::File::Id> starter =
      [stub](grpc::ClientContext* ctx, pb::File::Id* response, grpc::ClientWriteReactor<pb::File>* reactor) {
        stub->async()->UploadFile(ctx, response, reactor);
      };
  auto call = orbelan::net::runClientStream<pb::File, pb::File::Id>(
      std::move(starter), std::move(context), [frames] { return frames->next(); }, std::move(cancel));
  ClientStreamOutcome<pb::File::Id> outcome = co_await call;
  if (outcome.response) {
    net::settleReceived(*outcome.response);
  }
  co_return outcome;
}

kit::Task<DownloadOutcome> downloadFileOnce(std::shared_ptr<FeedbackStub> stub,
                                            std::shared_ptr<grpc::ClientContext> context, pb::File::DownloadReq request,
                                            qint64 maxBytes, DownloadMetadataSeen onMetadata,
                                            kit::CancelToken cancel) {
  // The sink writes these two while the call runs, and the coroutine reads them only after the
  // call has ended.
  auto bytes = std::make_shared<QByteArray>();
  auto tooLarge = std::make_shared<bool>(false);
  orbelan::net::ServerStreamStarter<pb::File::DownloadReq, pb::File> starter =
      [stub](grpc::ClientContext* ctx, const pb::File::DownloadReq* req, grpc::ClientReadReactor<pb::File>* reactor) {
        stub->async()->DownloadFile(ctx, req, reactor);
      };
  orbelan::net::FrameSink<pb::File> sink = [bytes, tooLarge, maxBytes, onMetadata](pb::File& frame) {
    net::settleReceived(frame);
    // The test comes before the append, so the buffer never exceeds the limit. With a limit of 10
    // and 6 bytes held, a chunk of 4 is taken and a chunk of 5 ends the download.
    if (frame.has_chunk() && bytes->size() + static_cast<qint64>(frame.chunk().size()) > maxBytes) {
      // A server that keeps sending must not fill the memory: stop and let go of it all.
      *tooLarge = true;
      *bytes = QByteArray();
      return false;
    }
    if (frame.has_chunk()) {
      bytes->append(frame.chunk().data(), static_cast<qsizetype>(frame.chunk().size()));
    } else if (frame.has_metadata() && onMetadata) {
      onMetadata(QString::fromStdString(frame.metadata().filename()), QString::fromStdString(frame.metadata().md5()));
    }
    return true;
  };
  auto call = orbelan::net::runServerStream<pb::File::DownloadReq, pb::File>(
      std::move(starter), std::move(context), std::move(request), std::move(sink), std::move(cancel));
  ServerStreamOutcome outcome = co_await call;
  DownloadOutcome result;
  // This is whatever status the call ended with; a caller learns of a stop at the size limit from
  // tooLarge.
  result.status = outcome.status;
  result.bytes = std::move(*bytes);
  result.frames = outcome.framesReceived;
  result.tooLarge = *tooLarge;
  co_return result;
}

}  // namespace app
